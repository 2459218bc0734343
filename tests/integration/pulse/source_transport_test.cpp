// Which sources count as the machine's own microphone. A private server's
// virtual sources have no ports, so the ports of sound cards are described
// here as the server would report them.

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse_audio.h"

namespace vokari::platform {
namespace {

// Defaults leave the type and availability unknown, so {"name", kMic} describes a port without
// jack detection.
struct Port {
  std::string name;
  uint32_t type = PA_DEVICE_PORT_TYPE_UNKNOWN;
  int available = PA_PORT_AVAILABLE_UNKNOWN;
};

// active indexes ports, and nullopt means no active port. monitor marks the source as a sink's
// monitor.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> props;
  std::vector<Port> ports;
  std::optional<size_t> active;  // index into ports
  Transport expected;
  bool monitor = false;
};

// A pa_source_info with its property list and port array, as the server's
// answer would carry it.
class SourceInfo {
 public:
  // infos_ points at the name strings in ports_, which is never resized after this. pointers_
  // takes addresses only once infos_ is complete, since growing infos_ could move its elements.
  // pointers_ ends in nullptr, and an empty port list gives a null array. at() throws on an active
  // index outside the ports.
  explicit SourceInfo(const Case& c) : ports_(c.ports) {
    info_.proplist = pa_proplist_new();
    for (const auto& [key, value] : c.props) {
      pa_proplist_sets(info_.proplist, key.c_str(), value.c_str());
    }
    for (auto& p : ports_) {
      pa_source_port_info port{};
      port.name = p.name.c_str();
      port.description = p.name.c_str();
      port.type = p.type;
      port.available = p.available;
      infos_.push_back(port);
    }
    for (auto& p : infos_) pointers_.push_back(&p);
    pointers_.push_back(nullptr);
    info_.n_ports = static_cast<uint32_t>(infos_.size());
    info_.ports = infos_.empty() ? nullptr : pointers_.data();
    info_.active_port = c.active ? &infos_.at(*c.active) : nullptr;
    // monitor_of_sink is 0 for a monitor and PA_INVALID_INDEX otherwise.
    info_.monitor_of_sink = c.monitor ? 0 : PA_INVALID_INDEX;
  }
  // The property list is owned and freed here. Copying is deleted because the stored pointers
  // refer into this object's own members.
  ~SourceInfo() { pa_proplist_free(info_.proplist); }
  SourceInfo(const SourceInfo&) = delete;
  SourceInfo& operator=(const SourceInfo&) = delete;
  const pa_source_info& get() const { return info_; }

 private:
  pa_source_info info_{};
  std::vector<Port> ports_;
  std::vector<pa_source_port_info> infos_;
  std::vector<pa_source_port_info*> pointers_;
};

// Turns a transport into text, so EXPECT_STREQ failures print readable names; "?" covers values
// outside the enum.
const char* shown(Transport t) {
  switch (t) {
    case Transport::Unknown: return "unknown";
    case Transport::Bluetooth: return "Bluetooth";
    case Transport::BluetoothLE: return "Bluetooth LE";
    case Transport::BuiltIn: return "built-in";
    case Transport::Other: return "other";
  }
  return "?";
}

constexpr auto kMic = PA_DEVICE_PORT_TYPE_MIC;
constexpr auto kHeadset = PA_DEVICE_PORT_TYPE_HEADSET;
constexpr auto kLine = PA_DEVICE_PORT_TYPE_LINE;
constexpr auto kYes = PA_PORT_AVAILABLE_YES;
constexpr auto kNo = PA_PORT_AVAILABLE_NO;

using Props = std::vector<std::pair<std::string, std::string>>;
const Props kPci = {{"device.bus", "pci"}, {"device.form_factor", "internal"}};
// kInternalMic has unknown availability; kMicJack is a jack reported unplugged.
const Port kInternalMic{"analog-input-internal-mic", kMic};
const Port kMicJack{"analog-input-mic", kMic, kNo};

TEST(SourceTransport, TheBuiltInMicrophoneIsTheMachinesOwnWithAMicrophoneThere) {
  // Per these cases: built-in needs an active microphone or headset port that is not reported
  // unplugged. A port of unknown type counts as one only by the internal-mic name. USB, FireWire,
  // line inputs, sources without an active port and monitors all give Other. Bluetooth is given by
  // the bus alone, even without ports.
  const Case cases[] = {
      {"laptop: internal microphone", kPci, {kInternalMic, kMicJack}, 0, Transport::BuiltIn},
      {"laptop whose controller udev does not mark internal",
       {{"device.bus", "pci"}},
       {kInternalMic},
       0,
       Transport::BuiltIn},
      {"no bus known at all", {}, {kInternalMic}, 0, Transport::BuiltIn},
      {"desktop: nothing in the microphone jack",
       kPci,
       {{"analog-input-front-mic", kMic, kNo}, {"analog-input-rear-mic", kMic, kNo}},
       1,
       Transport::Other},
      {"desktop: a microphone plugged in",
       kPci,
       {{"analog-input-front-mic", kMic, kNo}, {"analog-input-rear-mic", kMic, kYes}},
       1,
       Transport::BuiltIn},
      {"headset plugged into the combo jack",
       kPci,
       {{"analog-input-internal-mic", kMic, kNo}, {"analog-input-headset-mic", kHeadset, kYes}},
       1,
       Transport::BuiltIn},
      {"the source records from an empty jack", kPci, {kInternalMic, kMicJack}, 1,
       Transport::Other},
      {"line input with nothing plugged", kPci, {{"analog-input-linein", kLine, kNo}}, 0,
       Transport::Other},
      {"line input without jack detection", kPci, {{"analog-input-linein", kLine}}, 0,
       Transport::Other},
      {"a server that reports no port types: by the port's name",
       kPci,
       {{"analog-input-internal-mic", PA_DEVICE_PORT_TYPE_UNKNOWN}},
       0,
       Transport::BuiltIn},
      {"a server that reports no port types: another port",
       kPci,
       {{"analog-input-mic", PA_DEVICE_PORT_TYPE_UNKNOWN}},
       0,
       Transport::Other},
      {"no ports at all", kPci, {}, std::nullopt, Transport::Other},
      {"ports but none active", kPci, {kInternalMic}, std::nullopt, Transport::Other},
      {"USB microphone", {{"device.bus", "usb"}}, {{"analog-input-mic", kMic}}, 0,
       Transport::Other},
      {"USB microphone marked internal",
       {{"device.bus", "usb"}, {"device.form_factor", "internal"}},
       {{"analog-input-mic", kMic, kYes}},
       0,
       Transport::Other},
      {"FireWire interface", {{"device.bus", "firewire"}}, {{"analog-input", kMic, kYes}}, 0,
       Transport::Other},
      {"Bluetooth headset",
       {{"device.bus", "bluetooth"}, {"device.form_factor", "headset"}},
       {{"headset-input", kHeadset}},
       0,
       Transport::Bluetooth},
      {"Bluetooth without ports", {{"device.bus", "bluetooth"}}, {}, std::nullopt,
       Transport::Bluetooth},
      {"monitor of the laptop's speakers", kPci, {kInternalMic}, 0, Transport::Other, true},
      {"monitor by its class",
       {{"device.bus", "pci"}, {"device.class", "monitor"}},
       {kInternalMic},
       0,
       Transport::Other},
  };
  for (const auto& c : cases) {
    // Each case builds its own SourceInfo, so the pointers passed to source_transport stay valid
    // for the call.
    SourceInfo info(c);
    EXPECT_STREQ(shown(source_transport(info.get())), shown(c.expected)) << c.what;
  }
}

}  // namespace
}  // namespace vokari::platform
