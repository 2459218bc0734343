#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace vokari::clock {

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
inline uint64_t unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Monotonic time and sleeping, for the timers of a take. Tests put a clock of
// their own in its place, to move time on at will.
class Steady {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Steady() = default;
  virtual time_point now() const { return std::chrono::steady_clock::now(); }
  virtual void sleep_for(duration d) const { std::this_thread::sleep_for(d); }
};

// The system's monotonic clock.
inline Steady& steady() {
  static Steady clock;
  return clock;
}

}  // namespace vokari::clock
