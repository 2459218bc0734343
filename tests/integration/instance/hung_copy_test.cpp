// Starts of separate processes while the running copy hangs: it holds its
// claim but is stopped (SIGSTOP), so nothing answers on its socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/started_program.h"
#include "support/temp_dir.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.vokari.test-hung";

// One run of instance_starter.
StartedProgram start(const std::filesystem::path& runtime, std::chrono::milliseconds patience) {
  return StartedProgram({STARTER, kIdentifier, std::to_string(patience.count())},
                        {"XDG_RUNTIME_DIR=" + runtime.string()});
}

// Clicks on the launcher while the running copy hangs: one start goes on
// beside it, and the others hand over to that one, which shows itself for
// each of them.
TEST(HungCopy, OfTheStartsThatWaitOnAHungCopyOnlyOneGoesOn) {
  TempDir runtime;
  StartedProgram hung = start(runtime.path(), 20s);
  ASSERT_EQ(hung.line(), "held");
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);

  constexpr int kStarts = 3;
  std::vector<StartedProgram> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(start(runtime.path(), 3s));
  std::vector<std::string> outcomes;
  StartedProgram* going_on = nullptr;
  for (StartedProgram& each : starts) {
    outcomes.push_back(each.line().value_or("(nothing)"));
    if (outcomes.back() == "unclaimed") going_on = &each;
  }
  std::vector<std::string> sorted = outcomes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"handed-over", "handed-over", "unclaimed"}));
  ASSERT_NE(going_on, nullptr);
  for (int shown = 0; shown < kStarts - 1; ++shown) EXPECT_EQ(going_on->line(), "shown");

  // A start after them reaches the one that went on, not the hung copy.
  StartedProgram later = start(runtime.path(), 20s);
  EXPECT_EQ(later.line(), "handed-over");
  EXPECT_EQ(going_on->line(), "shown");
}

// The copy that went on beside a hung one hangs too: a start waits its
// patiences out and ends, saying so, rather than run as a third copy.
TEST(HungCopy, AStartThatNeitherHungCopyAnswersEnds) {
  TempDir runtime;
  StartedProgram hung = start(runtime.path(), 20s);
  ASSERT_EQ(hung.line(), "held");
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);
  StartedProgram beside = start(runtime.path(), 300ms);
  ASSERT_EQ(beside.line(), "unclaimed");
  ASSERT_EQ(::kill(beside.pid(), SIGSTOP), 0);

  StartedProgram third = start(runtime.path(), 300ms);
  EXPECT_EQ(third.line(), "gave-up");
  const std::optional<int> status = third.ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

}  // namespace
}  // namespace vokari::test
