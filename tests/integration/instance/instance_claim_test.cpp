// The claim to be the one running copy, between claims of this process: each
// opens the lock file anew, so they contend as separate programs do. The
// default main context runs on a thread of the test, as the event loop does.

#include "platform/linux/instance_claim.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vokari::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = InstanceClaim::Outcome;

constexpr const char* kHandedOver =
    "Vokari: kører allerede; den kørende Vokari viser sit indstillingsvindue\n";
constexpr const char* kSilent =
    "Vokari: den Vokari, der kører i forvejen, svarer ikke; starter alligevel\n";

class MainContextThread {
 public:
  MainContextThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
    // A quit before the loop runs would be lost.
    (void)test::eventually([this] { return g_main_loop_is_running(loop_) != FALSE; });
  }
  ~MainContextThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

class InstanceClaimTest : public ::testing::Test {
 protected:
  InstanceClaim::Options options(std::chrono::milliseconds patience = 20s) {
    return {.identifier = "com.vokari.test", .runtime_dir = dir.path(), .patience = patience};
  }
  InstanceClaim claim(std::chrono::milliseconds patience = 20s) {
    return InstanceClaim::claim(options(patience));
  }
  // The claim and what it wrote on standard error.
  std::pair<InstanceClaim, std::string> claim_saying(std::chrono::milliseconds patience = 20s) {
    ::testing::internal::CaptureStderr();
    InstanceClaim c = claim(patience);
    return {std::move(c), ::testing::internal::GetCapturedStderr()};
  }
  std::function<void()> counting() {
    return [this] { shown.fetch_add(1); };
  }

  test::TempDir dir;
  std::atomic<int> shown{0};
  // Last: stopped before the claims whose sources it runs are gone.
  std::optional<MainContextThread> loop{std::in_place};
};

TEST_F(InstanceClaimTest, TheFirstStartHoldsAndLaterStartsHandOverToIt) {
  auto [first, said] = claim_saying();
  ASSERT_EQ(first.outcome(), Outcome::Held);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(said, "");
  first.serve(counting());

  for (int start = 1; start <= 2; ++start) {
    auto [again, again_said] = claim_saying();
    EXPECT_EQ(again.outcome(), Outcome::HandedOver) << start;
    EXPECT_FALSE(again.held()) << start;
    EXPECT_EQ(again_said, kHandedOver) << start;
    EXPECT_EQ(shown.load(), start);
  }
  EXPECT_TRUE(first.held());
  loop.reset();
}

TEST_F(InstanceClaimTest, StartsAtTheSameMomentLeaveOneHolder) {
  constexpr int kStarts = 8;
  std::latch go(kStarts);
  // Each start's claim stays in its slot: the holder's is served there.
  std::vector<std::optional<InstanceClaim>> claims(kStarts);
  std::vector<std::thread> starts;
  ::testing::internal::CaptureStderr();
  for (auto& slot : claims) {
    starts.emplace_back([&] {
      go.arrive_and_wait();
      slot.emplace(claim());
      if (slot->outcome() == Outcome::Held) slot->serve(counting());
    });
  }
  for (auto& t : starts) t.join();
  (void)::testing::internal::GetCapturedStderr();
  int held = 0;
  int handed_over = 0;
  for (const auto& c : claims) {
    held += c->outcome() == Outcome::Held ? 1 : 0;
    handed_over += c->outcome() == Outcome::HandedOver ? 1 : 0;
  }
  EXPECT_EQ(held, 1);
  EXPECT_EQ(handed_over, kStarts - 1);
  EXPECT_GE(shown.load(), 1);
  loop.reset();
}

// The holder has its lock but does not serve yet (it is starting), or ends
// while a start waits for it: the start neither runs beside it nor gives up.
TEST_F(InstanceClaimTest, AStartWaitsForAHolderThatStartsAndTakesOverFromOneThatEnds) {
  {
    InstanceClaim first = claim();
    ASSERT_EQ(first.outcome(), Outcome::Held);
    auto second = std::async(std::launch::async, [&] { return claim(); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    first.serve(counting());
    EXPECT_EQ(second.get().outcome(), Outcome::HandedOver);
    EXPECT_EQ(shown.load(), 1);
    // The served claim ends on the loop's side, as in the program, where
    // both are the main thread's: not while the loop may still answer.
    loop.reset();
  }
  loop.emplace();
  std::optional<InstanceClaim> first(claim());
  ASSERT_EQ(first->outcome(), Outcome::Held);
  auto second = std::async(std::launch::async, [&] { return claim(); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  first.reset();
  InstanceClaim next = second.get();
  EXPECT_EQ(next.outcome(), Outcome::Held);
  EXPECT_TRUE(next.held());
  next.serve(counting());
  EXPECT_EQ(claim().outcome(), Outcome::HandedOver);
  loop.reset();
}

// A holder that never answers: the start goes on beside it after its
// patience, answers the starts after it, and holds the lock once the silent
// one has ended.
TEST_F(InstanceClaimTest, ASilentHolderIsPassedByAndReplacedOnceItEnds) {
  std::optional<InstanceClaim> silent(claim());
  ASSERT_EQ(silent->outcome(), Outcome::Held);

  auto [beside, said] = claim_saying(300ms);
  EXPECT_EQ(beside.outcome(), Outcome::Unclaimed);
  EXPECT_FALSE(beside.held());
  EXPECT_EQ(said, kSilent);
  beside.serve(counting());

  EXPECT_EQ(claim().outcome(), Outcome::HandedOver);
  EXPECT_EQ(shown.load(), 1);

  silent.reset();
  EXPECT_TRUE(test::eventually([&] { return beside.held(); }));
  EXPECT_EQ(claim().outcome(), Outcome::HandedOver);
  EXPECT_EQ(shown.load(), 2);
  loop.reset();
}

TEST_F(InstanceClaimTest, WithoutAUsableRuntimeFolderEveryStartRunsAndSaysWhy) {
  const std::filesystem::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  const std::filesystem::path deep = dir.path() / std::string(120, 'd');
  struct Case {
    std::optional<std::filesystem::path> runtime;
    std::string said;
  };
  const Case cases[] = {
      {std::nullopt,
       "Vokari: XDG_RUNTIME_DIR er ikke sat; starter uden at se, om Vokari kører i forvejen\n"},
      {"run/user/1000",
       "Vokari: kan ikke se, om Vokari kører i forvejen (XDG_RUNTIME_DIR er ikke en absolut sti: "
       "run/user/1000); starter alligevel\n"},
      {file, "Vokari: kan ikke se, om Vokari kører i forvejen (kan ikke oprette " +
                 (file / "com.vokari.test").string() + ": Not a directory); starter alligevel\n"},
      {deep, "Vokari: kan ikke se, om Vokari kører i forvejen (stien er for lang: " +
                 (deep / "com.vokari.test" / "instance.sock").string() + "); starter alligevel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime->string() : "unset");
    InstanceClaim::Options o = options();
    o.runtime_dir = c.runtime;
    for (int start = 0; start < 2; ++start) {
      ::testing::internal::CaptureStderr();
      InstanceClaim each = InstanceClaim::claim(o);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
      EXPECT_EQ(each.outcome(), Outcome::Unclaimed);
      EXPECT_FALSE(each.held());
    }
  }
}

TEST_F(InstanceClaimTest, TheFolderIsClosedToOtherUsers) {
  const std::filesystem::path folder = dir.path() / "com.vokari.test";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  InstanceClaim first = claim();
  ASSERT_EQ(first.outcome(), Outcome::Held);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace vokari::platform
