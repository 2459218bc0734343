#include "platform/linux/reload_budget.h"

namespace vokari::platform {

ReloadBudget::Verdict ReloadBudget::ask(Clock::time_point now) {
  while (!tries_.empty() && now - tries_.front() >= kWindow) tries_.pop_front();
  if (tries_.size() < static_cast<size_t>(kTries)) {
    tries_.push_back(now);
    gave_up_ = false;
    return Verdict::Reload;
  }
  if (gave_up_) return Verdict::Wait;
  gave_up_ = true;
  return Verdict::GiveUp;
}

ReloadBudget::Clock::time_point ReloadBudget::next_allowed() const {
  // Refused, the tries are full: the oldest leaves the window first.
  return tries_.size() < static_cast<size_t>(kTries) ? Clock::time_point{}
                                                      : tries_.front() + kWindow;
}

}  // namespace vokari::platform
