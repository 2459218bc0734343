// Audio preparation of the longest take (600 s at 48 kHz); the target is at
// most 100 ms on one core.
//
// The 16 kHz WAV file is 19 MB of fresh memory per run. Where the first touch
// of a page is costly (some virtual machines), that can outweigh the signal
// work, so the figure is shown both ways: with fresh pages each run, as one
// take meets them, and with the allocator keeping its freed pages, which
// leaves the computation alone.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "recorder/prepare.h"

namespace {

// Voiced stretches with a few harmonics and a syllable-rate envelope,
// separated by pauses of background noise.
std::vector<int16_t> speech_like(uint32_t rate, double seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  uint32_t noise = 12345;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 32768.0 * 20;
    const bool pause = std::fmod(t, 7.0) > 5.5;
    double v = hiss;
    if (!pause) {
      const double pitch = 120 + 30 * std::sin(2 * std::numbers::pi * 0.3 * t);
      const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      for (int h = 1; h <= 4; ++h) {
        v += env * 4000 / h * std::sin(2 * std::numbers::pi * pitch * h * t);
      }
    }
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

void prepare(benchmark::State& state, const std::vector<int16_t>& take) {
  for (auto _ : state) {
    auto wav = vokari::recorder::conditioned_wav(take, 48000);
    benchmark::DoNotOptimize(wav.data());
  }
  state.counters["input_samples"] = static_cast<double>(take.size());
}

const std::vector<int16_t>& longest_take() {
  static const std::vector<int16_t> take = speech_like(48000, 600.0);
  return take;
}

void BM_PrepareLongestTake_FreshPages(benchmark::State& state) { prepare(state, longest_take()); }

void BM_PrepareLongestTake_WarmHeap(benchmark::State& state) {
  // Big blocks come from the heap and stay mapped once freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  prepare(state, longest_take());
  // Back to glibc's defaults for whatever runs next.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

BENCHMARK(BM_PrepareLongestTake_FreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareLongestTake_WarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace
