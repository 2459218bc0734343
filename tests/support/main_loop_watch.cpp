/*
 * A ticker thread queues a timestamped task on the fake main loop every 20 ms. Each task measures
 * how long it waited and raises worst_us_ by compare-and-swap. stop ends the ticker, drains the
 * loop and reports the worst wait.
 */
#include "support/main_loop_watch.h"

namespace vokari::test {

namespace {
constexpr auto kTick = std::chrono::milliseconds(20);
}  // namespace

MainLoopWatch::MainLoopWatch(fake::MainLoop& main) : main_(main) {
  ticker_ = std::thread([this] {
    using Clock = std::chrono::steady_clock;
    while (!stopping_.load()) {
      const auto queued = Clock::now();
      main_.post([this, queued] {
        const auto late =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - queued).count();
        int64_t worst = worst_us_.load();
        while (late > worst && !worst_us_.compare_exchange_weak(worst, late)) {
        }
      });
      std::this_thread::sleep_for(kTick);
    }
  });
}

MainLoopWatch::~MainLoopWatch() { stop(); }

std::chrono::milliseconds MainLoopWatch::stop() {
  stopping_.store(true);
  if (ticker_.joinable()) ticker_.join();
  // Running the ticks still queued lets their delays count before the result is read.
  main_.drain();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::microseconds(worst_us_.load()));
}

}  // namespace vokari::test
