// The time a clipboard keeper takes a selection at, over X server times,
// which are 32-bit milliseconds that wrap after 49.7 days. The server reads a
// time more than 2^31 ms behind its clock as one in the future and ignores a
// take at it.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/linux/clipboard_keeper.h"

namespace vokari {
namespace {

constexpr std::uint32_t kDay = 24u * 3600u * 1000u;
constexpr std::uint32_t kHalf = 1u << 31;
// An hour short of the half: the keeper takes over within it, however slowly it starts.
constexpr std::uint32_t kLatestAge = kHalf - 3600u * 1000u;

TEST(KeeperTime, IsTheProgramsOwnTakeUnlessTheServerWouldReadThatAsFuture) {
  struct Case {
    const char* what;
    std::uint32_t taken;
    std::uint32_t now;
    std::uint32_t expected;
  };
  const std::uint32_t now = 0x9000'0000u;
  const Case cases[] = {
      {"a take seconds ago", now - 5000, now, now - 5000},
      {"a take seconds ago, the clock wrapped since", 0xFFFF'F000u, 0x0000'0800u, 0xFFFF'F000u},
      {"a take 24 days ago", now - 24 * kDay, now, now - 24 * kDay},
      {"a take just young enough", now - kLatestAge, now, now - kLatestAge},
      {"a take 25 days ago", now - 25 * kDay, now, now - kLatestAge},
      {"a take 25 days ago, the clock wrapped since", 0x1000'0000u,
       0x1000'0000u + 25 * kDay, 0x1000'0000u + 25 * kDay - kLatestAge},
      {"a take 40 days ago, read as 9.7 days ahead", now - 40 * kDay, now, now - kLatestAge},
      {"a take 49 days ago, read as hours ahead", now - 49 * kDay, now, now - kLatestAge},
      // 0 is CurrentTime, which would take the selection from a later copy.
      {"a take long ago, the chosen time 0", kLatestAge + 1, kLatestAge, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::keeper_time(c.taken, c.now), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vokari
