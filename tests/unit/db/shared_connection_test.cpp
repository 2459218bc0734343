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

#include "db/db.h"
#include "db_fixture.h"
#include "support/eventually.h"
#include "support/other_program.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kBusy[] = "Databasen er optaget af et andet program. Prøv igen om lidt.";
// A brief hold waits 200 ms; this leaves room for a loaded machine.
constexpr auto kBriefBound = 300ms;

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
    std::this_thread::sleep_for(1s);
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
  auto& db = shared({.brief = 200ms, .patient = 400ms, .slice = 50ms});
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

TEST_F(SharedConnectionTest, AWorkerWaitingForTheFileDoesNotKeepABriefHoldWaiting) {
  auto& db = shared();
  OtherProgram other(file());
  other.hold_write_lock(2s);
  std::atomic<bool> written{false};
  std::thread worker([&] { written = db.patiently(add_word).has_value(); });
  std::this_thread::sleep_for(100ms);  // the worker is waiting by now

  for (const Step& step : kReadThenWrite) {
    SCOPED_TRACE(step.name);
    const auto started = Clock::now();
    EXPECT_EQ(db.briefly(step.work).has_value(), step.goes_on);
    EXPECT_LE(Clock::now() - started, kBriefBound);
  }
  EXPECT_FALSE(written);
  other.wait_released();
  worker.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(vocab_rows(), 1);
}

}  // namespace
}  // namespace vokari::test
