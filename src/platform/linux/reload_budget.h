#pragma once
// How often the pages are loaded again after their web process ended: a
// process that dies as soon as it starts must not be started over and over.

#include <chrono>
#include <deque>

namespace vokari::platform {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many loads within one window of time.
  static constexpr int kTries = 3;
  static constexpr std::chrono::seconds kWindow{60};

  enum class Verdict {
    Reload,  // load the pages again
    GiveUp,  // not now; say so, once
    Wait,    // not now; already said
  };

  // The pages' process has ended, or a window wants its page back, at `now`.
  Verdict ask(Clock::time_point now);
  // After a refusal: when the next load is allowed.
  Clock::time_point next_allowed() const;

 private:
  std::deque<Clock::time_point> tries_;
  bool gave_up_ = false;
};

}  // namespace vokari::platform
