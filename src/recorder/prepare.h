#pragma once
// From a take's raw samples to the WAV file that is sent for transcription.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/memory.h"

namespace vokari {
class App;
}

namespace vokari::recorder {

// A WAV file in memory. A long take's is 19 MB of fresh memory, written at
// once: in huge pages, that costs a few milliseconds rather than tens.
using WavFile = std::vector<uint8_t, memory::HugePageAllocator<uint8_t>>;

struct PreparedAudio {
  WavFile wav;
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
WavFile wav_bytes(std::span<const int16_t> samples, uint32_t rate);
// condition_samples written straight into a WAV file: what a take uploads.
WavFile conditioned_wav(std::span<const int16_t> samples, uint32_t rate);

}  // namespace vokari::recorder
