#pragma once
// Microphone and sounds through PulseAudio (PipeWire serves the same API).
// Sources stand for input devices (monitors of outputs are left out); a
// record stream runs at the source's own rate, channel count and channel
// positions, in a sample format the recorder takes (the server converts from
// the source's own), and may not be moved, so a source that goes away fails
// the stream.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/audio.h"

struct pa_source_info;

namespace vokari::platform {

// One client connection on its own threaded main loop, shared by the host and
// the sound output. It connects on first use and again after the server went
// away; every wait has a time-out, so a missing or stuck server gives errors.
class PulseConnection {
 public:
  // `server`: a server address such as "unix:/run/.../native"; none for the
  // default server of the session.
  static std::shared_ptr<PulseConnection> create(
      std::optional<std::string> server = std::nullopt,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit PulseConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class PulseAudioHost : public AudioHost {
 public:
  explicit PulseAudioHost(std::shared_ptr<PulseConnection> connection = PulseConnection::create(),
                          std::filesystem::path lid_folder = "/proc/acpi/button/lid");

  Result<std::vector<DeviceRef>> devices() override;
  std::optional<DeviceRef> default_input_device() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceRef& device,
                                                          StreamConfig config, SampleFormat format,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override;
  std::vector<DeviceEntry> input_device_entries() override;
  std::optional<uint32_t> default_input_id() override;
  bool lid_is_open() override;
  // Linux has no microphone permission to ask for.
  void request_mic_access() override {}

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::filesystem::path lid_folder_;
};

// Each sound is a playback stream of its own on the default sink.
class PulseSoundOutput : public SoundOutput {
 public:
  explicit PulseSoundOutput(std::shared_ptr<PulseConnection> connection);
  Result<void> play_wav(std::span<const uint8_t> wav) override;

 private:
  std::shared_ptr<PulseConnection> connection_;
};

// How a source reaches the machine, from what the server tells of it:
// Bluetooth by its bus; built-in when it is the machine's own sound hardware
// (on no USB or FireWire bus) and records from a port where a microphone is
// known to be. A monitor is never a microphone.
Transport source_transport(const pa_source_info& info);

// The parts of a RIFF WAVE file that playback needs.
struct WavFile {
  uint16_t format = 0;  // 1 integer PCM, 3 IEEE float
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::span<const uint8_t> data;
};
Result<WavFile> parse_wav(std::span<const uint8_t> bytes);

// The lid state from <folder>/*/state ("state: open" / "state: closed"); true
// when nothing there can be read.
bool lid_is_open_in(const std::filesystem::path& folder);

}  // namespace vokari::platform
