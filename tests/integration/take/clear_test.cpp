// "Ryd historik" and resetting the usage while a take that has ended is still
// on its way to the database: nothing of that take comes back afterwards,
// and the takes after the clear are recorded as usual.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rig.h"
#include "support/other_program.h"
#include "support/page_call.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

int64_t history_rows(Rig& rig) { return rig.t.count("SELECT COUNT(*) FROM history"); }
int64_t usage_rows(Rig& rig) { return rig.t.count("SELECT COUNT(*) FROM usage"); }

// A take after the clears: its history row and its two usage rows go in.
void expect_a_later_take_recorded(Rig& rig) {
  rig.take(tone(0.5));
  rig.t.settle();
  EXPECT_EQ(history_rows(rig), 1);
  EXPECT_EQ(usage_rows(rig), 2);  // the transcription and the clean-up
}

TEST(ClearWhileATakeIsPending, NothingComesBackWhileTheTakeWasStillBeingCleanedUp) {
  Rig rig;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  rig.api.reply("POST", "/audio/transcriptions", StubServer::transcript(" hej "));
  rig.api.on("POST", "/chat/completions", [answered](const RecordedRequest&) {
    answered.wait_for(10s);
    return StubServer::chat("Hej.");
  });
  rig.take(tone(0.5));
  ASSERT_TRUE(rig.api.wait_for("/chat/completions", 1, 5s));

  EXPECT_TRUE(call_command(rig.t, "clear_history").ok());
  EXPECT_TRUE(call_command(rig.t, "reset_usage").ok());
  answer.set_value();
  rig.t.settle();

  EXPECT_EQ(rig.pasted(), Strings{"Hej."});
  EXPECT_EQ(history_rows(rig), 0);
  EXPECT_EQ(usage_rows(rig), 0);
  rig.api.reply("POST", "/chat/completions", StubServer::chat("Hej."));
  expect_a_later_take_recorded(rig);
}

// The take's rows wait for another program's write lock; the clear, which
// waits for it too, goes through the moment the other program lets go.
TEST(ClearWhileATakeIsPending, NothingComesBackOnceAnotherProgramLetsGoOfTheLock) {
  Rig rig;
  rig.api.reply("POST", "/audio/transcriptions", StubServer::transcript(" hej "));
  rig.api.reply("POST", "/chat/completions", StubServer::chat("Hej."));
  OtherProgram other(rig.t.dir.path() / "data" / "vokari.sqlite");
  other.hold_write_lock(20s);
  rig.take(tone(0.5));
  ASSERT_TRUE(eventually([&] { return !rig.pasted().empty() && !rig.t.state().busy; }));

  std::thread lets_go([&] {
    std::this_thread::sleep_for(50ms);
    other.release();
  });
  // Once the lock is gone a clear cannot fail for it; a user would try again.
  for (const char* command : {"clear_history", "reset_usage"}) {
    EXPECT_TRUE(eventually([&] { return call_command(rig.t, command).ok(); })) << command;
  }
  lets_go.join();
  rig.t.settle();

  EXPECT_EQ(history_rows(rig), 0);
  EXPECT_EQ(usage_rows(rig), 0);
  expect_a_later_take_recorded(rig);
}

}  // namespace
}  // namespace vokari::test
