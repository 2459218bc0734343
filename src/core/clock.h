#pragma once

#include <chrono>
#include <cstdint>

namespace vokari::clock {

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
inline uint64_t unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace vokari::clock
