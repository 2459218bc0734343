// How often pages are loaded again after their web process ended.

#include "platform/linux/reload_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vokari::platform {
namespace {

using Verdict = ReloadBudget::Verdict;
// The three answers ReloadBudget::ask gives when a page's web process ends.
constexpr Verdict kReload = Verdict::Reload;
constexpr Verdict kGiveUp = Verdict::GiveUp;
constexpr Verdict kWait = Verdict::Wait;

// at_s is seconds after the fixed start. allowed_at_s matters only when the expected verdict is
// not Reload.
struct Ask {
  int at_s;
  Verdict expected;
  // After a refusal: when the next load is allowed.
  int allowed_at_s = -1;
};

struct BudgetCase {
  std::string name;
  std::vector<Ask> asks;
};

class ReloadBudgetSequence : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ReloadBudgetSequence, AnswersEachEnd) {
  ReloadBudget budget;
  // The start lies an hour past the clock's epoch, so each sequence is independent of the real
  // clock.
  const auto start = ReloadBudget::Clock::time_point{} + std::chrono::hours(1);
  int i = 0;
  for (const Ask& a : GetParam().asks) {
    EXPECT_EQ(budget.ask(start + std::chrono::seconds(a.at_s)), a.expected) << "ask " << i;
    // next_allowed is checked only after a GiveUp or a Wait.
    if (a.expected != kReload) {
      EXPECT_EQ(budget.next_allowed(), start + std::chrono::seconds(a.allowed_at_s)) << "ask " << i;
    }
    ++i;
  }
}

// At most three reloads fit in any 60 s. In TriesComeBackAsTheyLeaveTheMinute, the reloads at 0, 1
// and 2 fill the budget, so the end at 59 gives up until 60. At 60 the try from 0 has left the
// minute, so a reload happens, and a second end at 60 gives up until 61. The sequence also shows
// that GiveUp is said once and Wait follows until the next reload.
INSTANTIATE_TEST_SUITE_P(
    Budget, ReloadBudgetSequence,
    ::testing::Values(
        BudgetCase{"EndsFarApartAlwaysReload",
                   {{0, kReload}, {60, kReload}, {120, kReload}, {180, kReload}, {240, kReload}}},
        BudgetCase{"AProcessThatDiesAtOnceIsGivenUpOnceThenLeftAlone",
                   {{0, kReload}, {1, kReload}, {2, kReload}, {3, kGiveUp, 60}, {4, kWait, 60},
                    {30, kWait, 60}}},
        BudgetCase{"TriesComeBackAsTheyLeaveTheMinute",
                   {{0, kReload}, {1, kReload}, {2, kReload}, {59, kGiveUp, 60}, {60, kReload},
                    {60, kGiveUp, 61}, {61, kReload}, {62, kReload}, {63, kGiveUp, 120}}},
        BudgetCase{"AReloadAfterGivingUpLetsTheNextRefusalBeSaidAgain",
                   {{0, kReload}, {1, kReload}, {2, kReload}, {3, kGiveUp, 60}, {100, kReload},
                    {101, kReload}, {102, kReload}, {103, kGiveUp, 160}, {104, kWait, 160}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vokari::platform
