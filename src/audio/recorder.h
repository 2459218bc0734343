#pragma once
// The microphone side of the voice pipeline: one audio thread owns the input
// stream; the data callback turns buffers into mono 16-bit samples.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/guarded.h"
#include "platform/audio.h"

namespace vokari::audio {

// A take's samples with the rate they were recorded at (0 before the first),
// which a device change during the take leaves as it was.
struct Samples {
  std::vector<int16_t> mono;
  uint32_t rate = 0;
};

// State shared with the audio thread and every stream's data callback.
struct Shared {
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint32_t>> loud_streak = std::make_shared<std::atomic<uint32_t>>(0);
  std::shared_ptr<Guarded<Samples>> samples = std::make_shared<Guarded<Samples>>();
  // The bits of a float: the last buffer's peak / 32768.
  std::shared_ptr<std::atomic<uint32_t>> level = std::make_shared<std::atomic<uint32_t>>(0);
  // The rate of the device last resolved.
  std::shared_ptr<std::atomic<uint32_t>> rate = std::make_shared<std::atomic<uint32_t>>(48000);

  float level_value() const;
  void store_level(float value) const;
};

struct AudioCmd {
  enum class Kind { SetDevice, Start, Stop };
  Kind kind = Kind::Stop;
  std::optional<std::string> device;  // SetDevice only; none = system default
};

class CommandChannel;

class Recorder {
 public:
  // audio::Recorder::new: starts the audio thread with the preferred device.
  Recorder(platform::AudioHost& host, std::optional<std::string> preferred);
  // Closes the channel and waits for the audio thread (only tests drop it).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void set_device(std::optional<std::string> name);
  // Sends one command under the lock of cmd_tx; a failed send is ignored.
  void send(AudioCmd cmd);
  // Waits until the audio thread has handled every command sent so far, so a
  // caller can rely on the stream being open (or closed) afterwards.
  void wait_idle();

  Shared shared;

 private:
  std::shared_ptr<CommandChannel> channel_;
  std::mutex cmd_tx_;
  std::thread thread_;
};

// Per-buffer processing of mono samples recorded at `rate`: level, liveness,
// the take's samples.
void ingest(std::span<const int16_t> mono, uint32_t rate, const Shared& shared);

// Names of the input-capable devices in enumeration order; never fails.
std::vector<std::string> list_input_devices(platform::AudioHost& host);

}  // namespace vokari::audio

namespace vokari::perm {
void request_mic_access(platform::AudioHost& host);
}  // namespace vokari::perm
