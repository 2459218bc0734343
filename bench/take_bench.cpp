// The take's latencies on the fake desktop: recorder::begin on the main
// thread (target: under 1 ms), key release to the transcription request on
// the wire for a 10 s take over a warm loopback connection (at most 15 ms),
// and the paste beyond its 600 ms wait, the least it keeps the text for an
// application in front that takes it at once (at most 10 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "inject/inject.h"
#include "recorder/lifecycle.h"
#include "support/stub_server.h"
#include "support/test_app.h"

namespace vokari {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(200us);
}

void BM_BeginOnMainThread(benchmark::State& state) {
  test::TestApp t;
  t.set_key("sk-bench");
  for (auto _ : state) {
    Clock::duration took{};
    t.on_main([&] {
      const auto start = Clock::now();
      recorder::begin(t.app, state::Intent::Dictation);
      took = Clock::now() - start;
    });
    state.SetIterationTime(seconds(took));
    t.on_main([&] { recorder::end(t.app); });
  }
  t.settle();
}
BENCHMARK(BM_BeginOnMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ReleaseToTranscriptionRequest(benchmark::State& state) {
  test::StubServer api;
  api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(""));
  api.reply("GET", "/models", test::StubReply{.body = R"({"data":[]})"});
  test::TestApp t;
  t.set_setting("base_url", api.base_url());
  t.set_setting("sound_feedback", "false");
  t.set_key("sk-bench");

  // 10 s of a tone at the fake microphone's 48 kHz, in 20 ms buffers.
  std::vector<std::vector<int16_t>> buffers(500, std::vector<int16_t>(960));
  for (size_t b = 0; b < buffers.size(); ++b) {
    for (size_t i = 0; i < 960; ++i) {
      const double n = static_cast<double>(b * 960 + i);
      buffers[b][i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * n / 48000));
    }
  }

  size_t sent = 0;
  for (auto _ : state) {
    t.on_main([&] { recorder::begin(t.app, state::Intent::Dictation); });
    for (const auto& buffer : buffers) wait_until([&] { return t.platform.audio_.feed_i16(buffer); });
    // The first take's warm-up has opened the connection by now.
    wait_until([&] { return api.count("/models") >= 1; });
    Clock::time_point released;
    t.on_main([&] {
      released = Clock::now();
      recorder::end(t.app);
    });
    ++sent;
    wait_until([&] { return api.count("/audio/transcriptions") >= sent; });
    Clock::time_point at;
    for (const auto& r : api.requests()) {
      if (r.path == "/audio/transcriptions") at = r.at;
    }
    state.SetIterationTime(seconds(at - released));
    t.settle();
  }
}
BENCHMARK(BM_ReleaseToTranscriptionRequest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_PasteBeyondItsFixedWait(benchmark::State& state) {
  fake::FakePlatform platform;
  App app{platform};
  platform.desktop_.text = "gammel";
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = inject::inject_text(app, "Hej verden, dette er en diktering.");
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(seconds(Clock::now() - start - 600ms));
  }
  platform.shell_.main.drain();
}
BENCHMARK(BM_PasteBeyondItsFixedWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vokari
