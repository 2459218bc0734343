#pragma once
// How late the fake main thread runs what is queued to it: a tick is queued
// every 20 ms, as a timer of the main loop would fire, and the longest wait
// of a tick is kept. A main thread that blocks shows as a late tick.

#include <atomic>
#include <chrono>
#include <thread>

#include "fake/fake_platform.h"

namespace vokari::test {

// The longest the main thread may be held up by the database, with room for
// a loaded machine.
inline constexpr std::chrono::milliseconds kMainLoopBound{300};

class MainLoopWatch {
 public:
  explicit MainLoopWatch(fake::MainLoop& main);
  ~MainLoopWatch();
  MainLoopWatch(const MainLoopWatch&) = delete;
  MainLoopWatch& operator=(const MainLoopWatch&) = delete;

  // Stops ticking, lets the last ticks run and answers the latest a tick ran.
  std::chrono::milliseconds stop();

 private:
  fake::MainLoop& main_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> worst_us_{0};
  std::thread ticker_;
};

}  // namespace vokari::test
