/*
 * Implements the recorder front end and the per-buffer sink. The constructor starts the audio
 * thread, which shares the Shared atomics and the command channel. Commands reach the thread
 * through that channel. ingest, fed by each stream's data callback, updates the level and liveness
 * and appends samples while active is set.
 */
#include "audio/recorder.h"

#include <bit>
#include <exception>
#include <system_error>

#include "audio/channel.h"
#include "audio/stream.h"

namespace vokari::audio {

// The level is kept as float bits in an atomic uint32, so the callback and its readers exchange it
// without a lock.
float Shared::level_value() const { return std::bit_cast<float>(level->load()); }

void Shared::store_level(float value) const { level->store(std::bit_cast<uint32_t>(value)); }

Recorder::Recorder(platform::AudioHost& host, std::optional<std::string> preferred)
    : channel_(std::make_shared<CommandChannel>()) {
  try {
    thread_ = std::thread(audio_thread, std::ref(host), std::move(preferred), shared, channel_);
  } catch (const std::system_error&) {
    std::terminate();
  }
}

Recorder::~Recorder() {
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

void Recorder::set_device(std::optional<std::string> name) {
  send(AudioCmd{AudioCmd::Kind::SetDevice, std::move(name)});
}

void Recorder::send(AudioCmd cmd) {
  std::lock_guard lock(cmd_tx_);
  (void)channel_->send(std::move(cmd));
}

void Recorder::wait_idle() { channel_->wait_idle(); }

void ingest(std::span<const int16_t> mono, uint32_t rate, const Shared& shared) {
  const bool live = shared.live->load(std::memory_order_acquire);
  if (mono.empty()) {
    shared.store_level(0.0f);
    if (!live) shared.loud_streak->store(0);
    return;
  }

  uint16_t peak = 0;
  for (int16_t s : mono) {
    // The magnitude goes through int32, so -32768 becomes 32768, which still fits in uint16.
    const auto a = static_cast<uint16_t>(s < 0 ? -static_cast<int32_t>(s) : s);
    if (a > peak) peak = a;
  }
  shared.store_level(static_cast<float>(peak) / 32768.0f);

  if (!live) {
    // Liveness needs three buffers in a row peaking above 10. A quiet or empty buffer resets the
    // streak, and nothing here ever clears live once it is set.
    if (peak <= 10) {
      shared.loud_streak->store(0);
    } else if (shared.loud_streak->fetch_add(1, std::memory_order_relaxed) + 1 >= 3) {
      shared.live->store(true, std::memory_order_release);
    }
  }

  if (shared.active->load()) {
    auto samples = shared.samples->lock();
    // The rate is taken from the take's first buffer only, so a device change mid-take leaves it
    // as it was.
    if (samples->mono.empty()) samples->rate = rate;
    samples->mono.insert(samples->mono.end(), mono.begin(), mono.end());
  }
}

std::vector<std::string> list_input_devices(platform::AudioHost& host) {
  std::vector<std::string> names;
  auto devices = host.devices();
  if (!devices) return names;
  for (const auto& d : *devices) {
    if (!d->supports_input()) continue;
    if (auto n = d->name()) names.push_back(std::move(*n));
  }
  return names;
}

}  // namespace vokari::audio

namespace vokari::perm {

void request_mic_access(platform::AudioHost& host) { host.request_mic_access(); }

}  // namespace vokari::perm
