#include <gtest/gtest.h>

#include <array>

#include "core/ending.h"

namespace vokari {
namespace {

// Blocks that nothing points to once it returns.
[[gnu::noinline]] void leak() {
  for (int i = 0; i < 8; ++i) {
    auto* block = new std::array<char, 4096>;
    block->fill('x');
    asm volatile("" : : "r"(block) : "memory");
  }
}

TEST(EndProcessDeathTest, EndsWithTheCodeGiven) {
  for (int code : {0, 3, 101}) {
    EXPECT_EXIT(end_process(code), testing::ExitedWithCode(code), "") << code;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// std::_Exit skips LeakSanitizer's check at exit: the program runs it itself.
TEST(EndProcessDeathTest, ALeakEndsTheSanitizerBuildWithTheLeakCode) {
  EXPECT_EXIT(
      {
        leak();
        end_process(0);
      },
      testing::ExitedWithCode(kLeakExitCode), "LeakSanitizer: detected memory leaks");
  // A failure's own code is kept.
  EXPECT_EXIT(
      {
        leak();
        end_process(101);
      },
      testing::ExitedWithCode(101), "LeakSanitizer: detected memory leaks");
}
#else
TEST(EndProcessDeathTest, ALeakLeavesTheCodeOfABuildWithoutSanitizers) {
  EXPECT_EXIT(
      {
        leak();
        end_process(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vokari
