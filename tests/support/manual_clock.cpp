/*
 * A sleeper registers a Sleeper on its own stack under the mutex and waits on the one condition
 * variable that advance and release signal. wait_for_sleeper watches that list to learn that a
 * thread has reached its sleep.
 */
#include "support/manual_clock.h"

#include <algorithm>

namespace vokari::test {

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(duration d) const {
  std::unique_lock lock(mutex_);
  if (released_) return;
  const Sleeper me{now_ + d, d};
  sleepers_.push_back(&me);
  // Wakes wait_for_sleeper, which waits on the same condition variable.
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_ || now_ >= me.wake; });
  std::erase(sleepers_, &me);
}

void ManualClock::advance(duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  changed_.notify_all();
}

bool ManualClock::wait_for_sleeper(duration d, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(sleepers_.begin(), sleepers_.end(),
                       [&](const Sleeper* s) { return s->length == d && s->wake > now_; });
  });
}

void ManualClock::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

}  // namespace vokari::test
