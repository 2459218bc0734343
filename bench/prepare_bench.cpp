// Audio preparation of the longest take (600 s at 48 kHz); the target is at
// most 100 ms on one core, and at least ten times faster than sox doing the
// same work on the same take.
//
// The 16 kHz WAV file is 19 MB of fresh memory per take. Where the first
// touch of a page is costly (some virtual machines), that can outweigh the
// signal work, so the figure is shown both ways: with fresh pages each run,
// as one take meets them, and with the allocator keeping its freed pages,
// which leaves the computation alone.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "recorder/prepare.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

constexpr uint32_t kRate = 48000;

const std::vector<int16_t>& longest_take() {
  static const std::vector<int16_t> take = speech_like(kRate, 600.0);
  return take;
}

// Every big block a fresh mapping: glibc otherwise raises its threshold
// once such a block is freed, and keeps the next ones on the heap.
void fresh_pages() { mallopt(M_MMAP_THRESHOLD, 128 << 10); }

// Big blocks come from the heap and stay mapped once freed.
void warm_heap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void back_to_defaults() {
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

// Wall-clock and CPU seconds of one run. On a busy machine the wall clock
// also counts the time spent waiting for a core; the CPU time does not.
struct Took {
  double wall = 0;
  double cpu = 0;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One take through recorder::prepare_audio, as the pipeline runs it.
Took prepare_once(vokari::App& app, const std::vector<int16_t>& take) {
  const auto start = Clock::now();
  const double cpu = thread_cpu_seconds();
  auto prepared = vokari::recorder::prepare_audio(app, take, kRate);
  const Took took{std::chrono::duration<double>(Clock::now() - start).count(),
                  thread_cpu_seconds() - cpu};
  if (!prepared || !*prepared) std::abort();
  benchmark::DoNotOptimize((*prepared)->wav.data());
  return took;
}

void prepare(benchmark::State& state) {
  const auto& take = longest_take();
  vokari::test::TestApp t;
  for (auto _ : state) state.SetIterationTime(prepare_once(t.app, take).wall);
  state.counters["input_samples"] = static_cast<double>(take.size());
}

void BM_PrepareLongestTake_FreshPages(benchmark::State& state) {
  fresh_pages();
  prepare(state);
  back_to_defaults();
}

void BM_PrepareLongestTake_WarmHeap(benchmark::State& state) {
  warm_heap();
  prepare(state);
  back_to_defaults();
}

BENCHMARK(BM_PrepareLongestTake_FreshPages)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareLongestTake_WarmHeap)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same work by sox: trim the silence at both ends (20 ms above 0.125 %,
// that is 41 of 32,768), down to 16 kHz, a one-pole 80 Hz high-pass, the
// level raised to a peak of 0.95 (-0.45 dB), and a 16-bit mono WAV file;
// without dither, as we truncate. It reads the take from a file and writes
// one, both in the page cache; we take it from memory and build it there.
std::vector<std::string> sox_command(const std::string& in, const std::string& out) {
  return {"sox",     "-q",  "-D",   in,     "-b",      "16",    "-c",      "1",    out,
          "silence", "1",   "0.02", "0.125%", "reverse", "silence", "1",      "0.02", "0.125%",
          "reverse", "rate", "16k", "highpass", "-1",    "80",      "norm",   "-0.45"};
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs the command; its time with its user and system CPU time, or nothing
// when it could not be run or failed.
std::optional<Took> run_timed(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {};
  }
  return Took{std::chrono::duration<double>(Clock::now() - start).count(),
              seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Both on the same take in one run, turn about: the time shown is ours, with
// fresh pages; the counters give both, in wall-clock and CPU milliseconds,
// and sox's time over ours.
void BM_PrepareVsSox(benchmark::State& state) {
  const auto& take = longest_take();
  vokari::test::TestApp t;
  vokari::test::TempDir dir;
  const std::string in = (dir.path() / "take.wav").string();
  const std::string out = (dir.path() / "prepared.wav").string();
  {
    const auto wav = vokari::recorder::wav_bytes(take, kRate);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  const auto command = sox_command(in, out);
  if (!run_timed(command)) {  // also brings the take into the page cache
    state.SkipWithError("sox did not run (scripts/install-deps installs it)");
    return;
  }
  fresh_pages();
  Took ours;
  Took sox;
  for (auto _ : state) {
    const Took ours_once = prepare_once(t.app, take);
    const auto sox_once = run_timed(command);
    if (!sox_once) {
      state.SkipWithError("sox failed");
      break;
    }
    state.SetIterationTime(ours_once.wall);
    ours.wall += ours_once.wall;
    ours.cpu += ours_once.cpu;
    sox.wall += sox_once->wall;
    sox.cpu += sox_once->cpu;
  }
  back_to_defaults();
  const auto runs = static_cast<double>(state.iterations());
  if (runs == 0 || ours.wall == 0 || ours.cpu == 0) return;
  state.counters["ours_ms"] = ours.wall / runs * 1e3;
  state.counters["sox_ms"] = sox.wall / runs * 1e3;
  state.counters["ratio"] = sox.wall / ours.wall;
  state.counters["ours_cpu_ms"] = ours.cpu / runs * 1e3;
  state.counters["sox_cpu_ms"] = sox.cpu / runs * 1e3;
  state.counters["cpu_ratio"] = sox.cpu / ours.cpu;
}

BENCHMARK(BM_PrepareVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
