// Audio preparation of the longest take (600 s at 48 kHz); the target is at
// most 100 ms on one core, and at least ten times faster than sox doing the
// same work on the same take. Each run writes its 19 MB WAV file into fresh
// memory, as a take does.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

void BM_PrepareLongestTake(benchmark::State& state) {
  const auto& take = longest_take();
  vokari::test::TestApp t;
  for (auto _ : state) state.SetIterationTime(prepare_once(t.app, take).wall);
  state.counters["input_samples"] = static_cast<double>(take.size());
}

BENCHMARK(BM_PrepareLongestTake)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same work by sox: trim the silence at both ends (20 ms above 0.125 %,
// that is 41 of 32,768), down to 16 kHz, a one-pole 80 Hz high-pass, the
// level raised to a peak of 0.95 (-0.45 dB), and a 16-bit mono WAV file;
// without dither, as we truncate. It reads the take from a file and writes
// one, both in the page cache; we take it from memory and build it there.
std::vector<std::string> sox_command(const std::string& in, const std::string& out) {
  return {"sox", "-q", "-D", in, "-b", "16", "-c", "1", out,
          "silence", "1", "0.02", "0.125%",
          "reverse", "silence", "1", "0.02", "0.125%", "reverse",
          "rate", "16k",
          "highpass", "-1", "80",
          "norm", "-0.45"};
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Both on the same take in one run, turn about: the time shown is ours; the
// counters give the medians of both, in wall-clock and CPU milliseconds,
// and sox's time over ours. Medians, as on a busy machine a turn now and
// then takes much longer.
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
  std::vector<double> ours_wall, ours_cpu, sox_wall, sox_cpu;
  for (auto _ : state) {
    const Took ours_once = prepare_once(t.app, take);
    const auto sox_once = run_timed(command);
    if (!sox_once) {
      state.SkipWithError("sox failed");
      break;
    }
    state.SetIterationTime(ours_once.wall);
    ours_wall.push_back(ours_once.wall);
    ours_cpu.push_back(ours_once.cpu);
    sox_wall.push_back(sox_once->wall);
    sox_cpu.push_back(sox_once->cpu);
  }
  const Took ours{median(ours_wall), median(ours_cpu)};
  const Took sox{median(sox_wall), median(sox_cpu)};
  if (ours.wall <= 0 || ours.cpu <= 0) return;
  state.counters["ours_ms"] = ours.wall * 1e3;
  state.counters["sox_ms"] = sox.wall * 1e3;
  state.counters["ratio"] = sox.wall / ours.wall;
  state.counters["ours_cpu_ms"] = ours.cpu * 1e3;
  state.counters["sox_cpu_ms"] = sox.cpu * 1e3;
  state.counters["cpu_ratio"] = sox.cpu / ours.cpu;
}

BENCHMARK(BM_PrepareVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
