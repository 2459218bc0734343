// An import of vocabulary on the main thread, from the page's call to its
// answer, all words in one transaction: a list of a few hundred words
// (target: under 10 ms) and a glossary of 20,000 (target: under 100 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "support/page_call.h"
#include "support/test_app.h"

namespace vokari {
namespace {

using Clock = std::chrono::steady_clock;

void BM_ImportVocabOnMainThread(benchmark::State& state) {
  test::TestApp t;
  json items = json::array();
  for (int64_t i = 0; i < state.range(0); ++i) {
    items.push_back({"fejlhørt " + std::to_string(i), "Korrekt Ord " + std::to_string(i)});
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    const test::CallResult r = test::call_command(t, "import_vocab", {{"items", items}});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r.ok() || r.value() != state.range(0)) state.SkipWithError("not all stored");
  }
  t.settle();
}
BENCHMARK(BM_ImportVocabOnMainThread)
    ->Arg(300)
    ->Arg(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace vokari
