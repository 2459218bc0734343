#pragma once
// A clock that stands still until the test moves it on: the program's timers
// then fire exactly when the test says, however slow the machine.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace vokari::test {

class ManualClock : public clock::Steady {
 public:
  using clock::Steady::duration;
  using clock::Steady::time_point;

  time_point now() const override;
  // Returns once the clock has been moved on by `d` (or released).
  void sleep_for(duration d) const override;

  // Moves the time on; the sleepers that are due wake.
  void advance(duration d);
  // Waits, in real time, until some thread sleeps a sleep of exactly `d` that
  // has not yet run out: the thread has done its work up to that sleep.
  bool wait_for_sleeper(duration d,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // From now on every sleep ends at once, so that the program's threads can
  // run out at the end of a test.
  void release();

 private:
  struct Sleeper {
    time_point wake;
    duration length;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_ = std::chrono::steady_clock::now();
  mutable std::vector<const Sleeper*> sleepers_;
  bool released_ = false;
};

}  // namespace vokari::test
