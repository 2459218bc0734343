#pragma once
// From a take's raw samples to the WAV file that is sent for transcription.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"

namespace vokari {
class App;
}

namespace vokari::recorder {

struct PreparedAudio {
  std::vector<uint8_t> wav;
  double seconds = 0.0;  // the whole take, before trimming
};

inline constexpr char kMicAccessError[] =
    "Ingen mikrofon-adgang. Klik her for at åbne indstillinger.";

// None: nothing to send (the take is skipped).
Result<std::optional<PreparedAudio>> prepare_audio(App& app, std::span<const int16_t> samples,
                                                   uint32_t rate);

// The signal steps alone (trim, resample, filter, gain), for tests and benchmarks.
std::vector<int16_t> condition_samples(std::span<const int16_t> samples, uint32_t rate,
                                       uint32_t& out_rate);
// Down to 16 kHz by averaging, for rates above 16,000 Hz.
std::vector<int16_t> downsample_16k(std::span<const int16_t> samples, uint32_t rate);
std::vector<uint8_t> wav_bytes(std::span<const int16_t> samples, uint32_t rate);
// condition_samples written straight into a WAV file: what a take uploads.
std::vector<uint8_t> conditioned_wav(std::span<const int16_t> samples, uint32_t rate);

}  // namespace vokari::recorder
