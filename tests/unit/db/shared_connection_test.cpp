// The connection's lock with another program holding the file's write lock:
// a brief hold never waits past its bound, patient work waits the lock out,
// and a worker waiting for the file never keeps a brief hold waiting.

#include "db/shared_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db_fixture.h"
#include "support/eventually.h"
#include "support/other_program.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kBusy[] = "Databasen er optaget af et andet program. Prøv igen om lidt.";
// A brief hold waits 200 ms. The faults this catches wait seconds (the other
// program's hold, a worker's 5 s of patience); the room above 200 ms is for a
// loaded machine, where a parallel test run may hold the thread back.
constexpr auto kBriefBound = 1500ms;

class SharedConnectionTest : public DbTest {
 protected:
  // Hands the fixture's connection to the lock under test.
  db::SharedConnection& shared(db::LockWaits waits = {}) {
    shared_.emplace(std::move(conn_), waits);
    return *shared_;
  }
  int64_t vocab_rows() {
    auto db = shared_->lock();
    return db::list_vocab(*db).value().size();
  }

  std::optional<db::SharedConnection> shared_;
};

Result<void> add_word(db::Connection& c) {
  if (auto id = db::add_vocab(c, "", "Vokari"); !id) return fail(id.error());
  return {};
}
Result<void> read_words(db::Connection& c) {
  if (auto words = db::list_vocab(c); !words) return fail(words.error());
  return {};
}

// A read goes on beside another program's write lock; a write must wait for it.
struct Step {
  const char* name;
  Result<void> (*work)(db::Connection&);
  bool goes_on;
};
constexpr Step kReadThenWrite[] = {{"read", read_words, true}, {"write", add_word, false}};

TEST_F(SharedConnectionTest, ABriefHoldReadsOnButGivesUpAWriteWithinItsBound) {
  auto& db = shared();
  OtherProgram other(file());
  other.hold_write_lock(5s);
  for (const Step& step : kReadThenWrite) {
    SCOPED_TRACE(step.name);
    const auto started = Clock::now();
    const Result<void> r = db.briefly(step.work);
    EXPECT_LE(Clock::now() - started, kBriefBound);
    ASSERT_EQ(r.has_value(), step.goes_on);
    if (!r) {
      EXPECT_EQ(r.error().message(), kBusy);
      ASSERT_NE(r.error().cause(), nullptr);
      EXPECT_EQ(r.error().cause()->message(), "database is locked");
    }
  }
  other.release();
  EXPECT_EQ(vocab_rows(), 0);
}

TEST_F(SharedConnectionTest, ABriefHoldGivesUpOnTheLockItselfWithinItsBound) {
  auto& db = shared();
  std::atomic<bool> held{false};
  std::thread holder([&] {
    auto hold = db.lock();
    held = true;
    std::this_thread::sleep_for(3s);  // well past the bound
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  const auto started = Clock::now();
  const Result<void> r = db.briefly(add_word);
  EXPECT_LE(Clock::now() - started, kBriefBound);
  holder.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kBusy);
  EXPECT_EQ(vocab_rows(), 0);
}

TEST_F(SharedConnectionTest, PatientWorkWritesOnceWhenTheOtherProgramLetsGo) {
  auto& db = shared();
  OtherProgram other(file());
  other.hold_write_lock(600ms);  // many slices of the patient wait
  int runs = 0;
  const Result<void> r = db.patiently([&](db::Connection& c) {
    ++runs;
    return add_word(c);
  });
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_GT(runs, 1);
  EXPECT_EQ(vocab_rows(), 1);
}

TEST_F(SharedConnectionTest, PatientWorkGivesUpWhenItsWaitHasPassed) {
  auto& db = shared({.brief = 200ms, .patient = 400ms});
  OtherProgram other(file());
  other.hold_write_lock(5s);
  const auto started = Clock::now();
  const Result<void> r = db.patiently(add_word);
  const auto waited = Clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kBusy);
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 2s);
}

// Two takes make four writers waiting for another program's lock; the main
// thread's holds go on all the while.
TEST_F(SharedConnectionTest, WorkersWaitingForTheFileDoNotKeepABriefHoldWaiting) {
  auto& db = shared();
  OtherProgram other(file());
  other.hold_write_lock(60s);  // let go below
  constexpr int kWorkers = 4;
  std::atomic<int> written{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] { written += db.patiently(add_word).has_value() ? 1 : 0; });
  }
  std::this_thread::sleep_for(100ms);  // the workers are waiting by now

  for (int round = 0; round < 10; ++round) {
    for (const Step& step : kReadThenWrite) {
      SCOPED_TRACE(testing::Message() << step.name << " " << round);
      const auto started = Clock::now();
      EXPECT_EQ(db.briefly(step.work).has_value(), step.goes_on);
      EXPECT_LE(Clock::now() - started, kBriefBound);
    }
  }
  EXPECT_EQ(written, 0);
  other.release();
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(written, kWorkers);
  EXPECT_EQ(vocab_rows(), kWorkers);
}

// What a main-thread read whose hold failed goes by: the settings as stored
// when the program started, and as the program itself read or wrote them since.
TEST_F(SharedConnectionTest, TheLastKnownSettingsAreThoseReadAtTheStartOrReadAndWrittenSince) {
  exec("UPDATE settings SET value = 'false' WHERE key = 'sound_feedback'");
  auto& db = shared();
  EXPECT_EQ(db.last_known_setting("sound_feedback"), "false");
  EXPECT_EQ(db.last_known_setting("no_such_key"), std::nullopt);

  ASSERT_TRUE(db.briefly([](db::Connection& c) {
    return db::set_setting(c, "indicator_pos", "top-center");
  }));
  EXPECT_EQ(db.last_known_setting("indicator_pos"), "top-center");

  // Changed behind the program's back, as another program would: known once
  // it has been read.
  {
    auto hold = db.lock();
    ASSERT_TRUE(
        hold->exec_batch("UPDATE settings SET value = 'true' WHERE key = 'sound_feedback'"));
    EXPECT_EQ(db::get_setting(*hold, "language"), "da");
    ASSERT_TRUE(hold->exec_batch("DELETE FROM settings WHERE key = 'language'"));
    EXPECT_EQ(db::get_setting(*hold, "language"), std::nullopt);
  }
  EXPECT_EQ(db.last_known_setting("sound_feedback"), "false");
  EXPECT_EQ(db.last_known_setting("language"), std::nullopt);
  ASSERT_TRUE(db.briefly([](db::Connection& c) { return db::get_setting(c, "sound_feedback"); }));
  EXPECT_EQ(db.last_known_setting("sound_feedback"), "true");
}

}  // namespace
}  // namespace vokari::test
