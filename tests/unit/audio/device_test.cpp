/*
 * Tests device choice, the quick signature and the device list against the fake audio host. Each
 * resolve case sets up devices, a default, the lid state and a preferred name. It then checks
 * which device was chosen, by its rate, or the error text. It also checks that the shared rate
 * changes only on success and how often the lid was read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/device.h"
#include "audio/recorder.h"
#include "fake/fake_platform.h"

namespace vokari::audio {
namespace {

using platform::SampleFormat;
using platform::Transport;

// Every device is mono 16-bit, so only name, id, transport and rate vary; the rates below differ
// per device so the chosen one can be told by rate.
fake::FakeDeviceSpec dev(std::string name, uint32_t id, Transport t, uint32_t rate = 48000) {
  fake::FakeDeviceSpec d;
  d.name = std::move(name);
  d.id = id;
  d.transport = t;
  d.config = {SampleFormat::I16, rate, 1};
  return d;
}

struct Case {
  const char* what;
  std::vector<fake::FakeDeviceSpec> devices;
  std::optional<uint32_t> default_id;
  bool lid_open;
  std::optional<std::string> preferred;
  // The chosen device's rate tells equal names apart; 0 means an error.
  uint32_t rate;
  std::string error;
  // How many times resolution read the lid state; in these cases it is read only when the chosen
  // device is Bluetooth.
  int lid_reads;
};

const auto kBuiltIn = dev("Built-in", 1, Transport::BuiltIn, 44100);
const auto kBuiltIn2 = dev("Built-in 2", 5, Transport::BuiltIn, 22050);
const auto kHeadset = dev("Headset", 2, Transport::Bluetooth, 16000);
const auto kHeadsetLE = dev("Headset LE", 3, Transport::BluetoothLE, 24000);
const auto kUsb = dev("USB", 4, Transport::Other, 32000);

// The fake fails when this device's name is read.
fake::FakeDeviceSpec unreadable(fake::FakeDeviceSpec d) {
  d.name_fails = true;
  return d;
}
// The fake reports that this device takes no input.
fake::FakeDeviceSpec no_input(fake::FakeDeviceSpec d) {
  d.input = false;
  return d;
}

TEST(ResolveInput, ChoosesTheDeviceByTheRules) {
  // A named device wins, and an empty or absent name means the default. A Bluetooth or Bluetooth
  // LE choice with the lid open is swapped for the first built-in device. With the lid closed the
  // Bluetooth device stays. A name that matches nothing falls back to the default without that
  // rule: the Headset is kept at 16000 with no lid read. Among equal names, the first usable one
  // is chosen.
  const std::vector<Case> cases = {
      {"named device", {kBuiltIn, kUsb}, 1, true, "USB", 32000, "", 0},
      {"default device", {kBuiltIn, kUsb}, 4, true, std::nullopt, 32000, "", 0},
      {"empty name means the default", {kBuiltIn, kUsb}, 4, true, "", 32000, "", 0},
      {"bluetooth default, lid open", {kHeadset, kUsb, kBuiltIn}, 2, true, std::nullopt, 44100, "",
       1},
      {"bluetooth LE default, lid open", {kHeadsetLE, kBuiltIn}, 3, true, std::nullopt, 44100, "",
       1},
      {"bluetooth default, lid closed", {kHeadset, kBuiltIn}, 2, false, std::nullopt, 16000, "", 1},
      {"named bluetooth, first built-in wins", {kHeadset, kBuiltIn, kBuiltIn2}, 5, true, "Headset",
       44100, "", 1},
      {"named bluetooth without a built-in", {kHeadset, kUsb}, 4, true, "Headset", 16000, "", 1},
      {"missing name falls back to the default without the bluetooth rule",
       {kBuiltIn, kHeadset}, 2, true, "Gone", 16000, "", 0},
      {"duplicate names: the first", {dev("Mic", 7, Transport::Other, 8000),
                                      dev("Mic", 8, Transport::Other, 96000)},
       8, true, "Mic", 8000, "", 0},
      {"a device without input is not chosen by name",
       {no_input(dev("Mic", 7, Transport::Other, 8000)), dev("Mic", 8, Transport::Other, 96000)},
       7, true, "Mic", 96000, "", 0},
      {"an unreadable name never matches",
       {unreadable(dev("Mic", 7, Transport::Other, 8000)), dev("Mic", 8, Transport::Other, 96000)},
       std::nullopt, true, "Mic", 96000, "", 0},
      {"missing name and no default", {kBuiltIn}, std::nullopt, true, "Gone", 0,
       "ingen mikrofon fundet", 0},
      {"no default", {kBuiltIn}, std::nullopt, true, std::nullopt, 0, "ingen standard-mikrofon", 0},
      {"no devices", {}, std::nullopt, true, std::nullopt, 0, "ingen standard-mikrofon", 0},
  };
  for (const auto& c : cases) {
    fake::FakeAudioHost host;
    host.set_devices(c.devices);
    host.set_default(c.default_id);
    host.lid_open = c.lid_open;
    Shared shared;
    // Seeded with 1 so a failed resolution can be shown to leave the shared rate untouched.
    shared.rate->store(1);
    auto r = resolve_input(host, c.preferred, shared);
    if (c.rate == 0) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
      EXPECT_EQ(shared.rate->load(), 1u) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->config.sample_rate, c.rate) << c.what;
      EXPECT_EQ(shared.rate->load(), c.rate) << c.what;
    }
    EXPECT_EQ(host.lid_reads.load(), c.lid_reads) << c.what;
  }
}

TEST(ResolveInput, CarriesTheDefaultConfiguration) {
  fake::FakeAudioHost host;
  auto d = dev("Mic", 1, Transport::Other);
  d.config = {SampleFormat::F32, 44100, 2};
  host.set_devices({d});
  host.set_default(1);
  Shared shared;
  auto r = resolve_input(host, std::nullopt, shared);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->format, SampleFormat::F32);
  EXPECT_EQ(r->config.channels, 2);
  EXPECT_EQ(r->config.sample_rate, 44100u);
  EXPECT_EQ(*r->device->name(), "Mic");
}

TEST(ResolveInput, PassesOnTheLayersErrors) {
  fake::FakeAudioHost host;
  auto broken = dev("Mic", 1, Transport::Other);
  broken.config_fails = true;
  host.set_devices({broken});
  host.set_default(1);
  Shared shared;
  auto r = resolve_input(host, std::nullopt, shared);
  ASSERT_FALSE(r);
  // The host's error text comes back unchanged, both for a missing default configuration and for a
  // failed enumeration.
  EXPECT_EQ(r.error().message(), "no default input configuration");

  host.set_devices({kUsb});
  host.enumeration_fails = true;
  r = resolve_input(host, "USB", shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "device enumeration failed");
}

// The signature joins the preferred name, the default device's name and the lid state with '|'. An
// absent or empty preferred name gives an empty first field, and no default or an unreadable
// default name gives an empty second field.
TEST(QuickSignature, PreferredDefaultAndLid) {
  struct SigCase {
    std::vector<fake::FakeDeviceSpec> devices;
    std::optional<uint32_t> default_id;
    bool lid_open;
    std::optional<std::string> preferred;
    std::string expected;
  };
  const std::vector<SigCase> cases = {
      {{kBuiltIn}, 1, true, std::nullopt, "|Built-in|true"},
      {{kBuiltIn}, 1, false, "USB", "USB|Built-in|false"},
      {{kBuiltIn}, std::nullopt, true, "A|B", "A|B||true"},
      {{unreadable(kBuiltIn)}, 1, true, "", "||true"},
  };
  for (const auto& c : cases) {
    fake::FakeAudioHost host;
    host.set_devices(c.devices);
    host.set_default(c.default_id);
    host.lid_open = c.lid_open;
    EXPECT_EQ(quick_signature(host, c.preferred), c.expected);
    // Computing a signature reads the lid exactly once in every case.
    EXPECT_EQ(host.lid_reads.load(), 1);
  }
}

// Devices without input and devices whose name cannot be read are skipped, and order follows
// enumeration; a failed enumeration gives an empty list, not an error.
TEST(ListInputDevices, NamesInOrderSkippingWhatCannotBeUsed) {
  fake::FakeAudioHost host;
  host.set_devices({kUsb, no_input(dev("Speakers", 9, Transport::Other)), unreadable(kHeadset),
                    kBuiltIn});
  EXPECT_EQ(list_input_devices(host), (std::vector<std::string>{"USB", "Built-in"}));
  host.enumeration_fails = true;
  EXPECT_TRUE(list_input_devices(host).empty());
}

}  // namespace
}  // namespace vokari::audio
