#pragma once
// The audio-capture layer and sound output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace vokari::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The short name of a format ("I16", "F32", ...).
const char* sample_format_name(SampleFormat format);

struct InputConfig {
  SampleFormat format = SampleFormat::I16;
  uint32_t sample_rate = 48000;
  uint16_t channels = 1;
};

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  // The buffer size is always the system default.
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual bool supports_input() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
};
using DeviceRef = std::shared_ptr<const AudioDevice>;

// A running (or paused) input stream; destroying it closes it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
  virtual Result<void> pause() = 0;
};

// One buffer of interleaved samples in the stream's format; `count` is the
// number of samples (frames x channels). Called on a system audio thread.
using DataCallback = std::function<void(const void* samples, size_t count)>;
// Called when the device disappears or a buffer cannot be time-stamped.
using ErrorCallback = std::function<void(const std::string& message)>;

enum class Transport : uint32_t { Unknown = 0, Bluetooth, BluetoothLE, BuiltIn, Other };

// A row of the program's own device query: name, id and transport.
struct DeviceEntry {
  std::string name;
  uint32_t id = 0;
  Transport transport = Transport::Unknown;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual Result<std::vector<DeviceRef>> devices() = 0;
  virtual std::optional<DeviceRef> default_input_device() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceRef& device,
                                                                  StreamConfig config,
                                                                  SampleFormat format,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;

  // The device query: input devices with their transport, in system order.
  virtual std::vector<DeviceEntry> input_device_entries() = 0;
  virtual std::optional<uint32_t> default_input_id() = 0;
  // Lid of a laptop; true when it cannot be read.
  virtual bool lid_is_open() = 0;

  // Asks for microphone access without waiting for the answer.
  virtual void request_mic_access() = 0;
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays a complete WAV file on the default output and returns once it has
  // finished. Blocking; callers run it on a thread of its own.
  virtual Result<void> play_wav(std::span<const uint8_t> wav) = 0;
};

}  // namespace vokari::platform
