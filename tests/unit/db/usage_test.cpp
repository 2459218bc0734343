/*
 * Tests the usage summary. It gives the sum of cost_dkk over all rows and over the local "today",
 * plus a row count. Its JSON form keeps a fractional part on sums, and failing queries yield
 * zeros. ScopedTz sets TZ and calls tzset so that SQLite's 'localtime' modifier uses a chosen
 * zone, then puts the old setting back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "db/db.h"
#include "db_fixture.h"
#include "state/usage.h"

namespace vokari::test {
namespace {

// Sets TZ for the test and puts the old value back afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& tz) {
    // old_ stays empty when TZ was unset, so the destructor unsets TZ instead of setting it to an
    // empty value.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

using UsageTest = DbTest;

TEST_F(UsageTest, EmptyTableGivesZeroSumsWithAFraction) {
  const auto u = db::usage_summary(conn_);
  EXPECT_EQ(dump(ordered_json(u)), R"({"total_dkk":0.0,"today_dkk":0.0,"count":0})");
}

TEST_F(UsageTest, RowFromYesterdayInLocalTimeCountsOnlyInTheTotal) {
  // Find a zone where today's UTC midnight falls on yesterday's local date
  // while the local date of now is today.
  std::time_t now = std::time(nullptr);
  // Seconds elapsed since UTC midnight.
  long since_midnight = static_cast<long>(now % 86400);
  // Waiting until at least 121 s past midnight makes the offset below at least one minute, because
  // 121 / 2 / 60 = 1.
  if (since_midnight < 120) {
    std::this_thread::sleep_for(std::chrono::seconds(121 - since_midnight));
    now = std::time(nullptr);
    since_midnight = static_cast<long>(now % 86400);
  }
  std::string tz;
  // From 10:00 UTC on, UTC+14 puts local now on the next date, so UTC midnight (14:00 local) falls
  // on the local day before.
  if (since_midnight >= 10 * 3600) {
    tz = "XXX-14";  // local = UTC + 14 h
  } else {
    // Half the time since midnight, in minutes. At 03:00 UTC, 10800 / 2 / 60 = 90, giving
    // "XXX+1:30", which is local = UTC−1:30. Local now is then 01:30 today, and UTC midnight is
    // 22:30 yesterday.
    const long behind = since_midnight / 2 / 60;  // minutes
    char buf[32];
    std::snprintf(buf, sizeof buf, "XXX+%ld:%02ld", behind / 60, behind % 60);
    tz = buf;  // local = UTC - behind
  }
  ScopedTz zone(tz);
  const std::string utc_midnight = text("SELECT strftime('%Y-%m-%dT00:00:00Z','now')");
  // These guards fail if the date rolled over between the clock reads, or if the zone did not
  // produce the intended day split.
  ASSERT_EQ(text("SELECT date('" + utc_midnight + "')"), text("SELECT date('now')"));
  ASSERT_EQ(text("SELECT date('" + utc_midnight + "', 'localtime', '+1 day')"),
            text("SELECT date('now', 'localtime')"))
      << tz;

  // This row sits on yesterday's local date. The insert_usage rows that follow fall on today.
  exec("INSERT INTO usage (request_type, tokens, cost_dkk, created_at) VALUES ('ai', 10, 1.5, '" +
       utc_midnight + "')");
  ASSERT_TRUE(db::insert_usage(conn_, "transcribe", 0, 0.25));
  ASSERT_TRUE(db::insert_usage(conn_, "clean", 0, 0));
  const auto u = db::usage_summary(conn_);
  // The total is 1.5 + 0.25 + 0 = 1.75, and today is 0.25. The zero-cost row still counts, which
  // makes 3.
  EXPECT_DOUBLE_EQ(u.total_dkk, 1.75);
  EXPECT_DOUBLE_EQ(u.today_dkk, 0.25);
  EXPECT_EQ(u.count, 3);
}

TEST_F(UsageTest, FailingQueriesGiveZero) {
  ASSERT_TRUE(db::insert_usage(conn_, "ai", 5, 2.0));
  exec("DROP TABLE usage");
  // With the table dropped, the summary gives zeros rather than an error.
  const auto u = db::usage_summary(conn_);
  EXPECT_EQ(u.total_dkk, 0.0);
  EXPECT_EQ(u.today_dkk, 0.0);
  EXPECT_EQ(u.count, 0);
}

TEST(UsageJson, SumsKeepAFractionAndCountIsAnInteger) {
  struct Case {
    state::UsageSummary u;
    std::string expected;
  };
  const Case cases[] = {
      {{1.25, 0.5, 12}, R"({"total_dkk":1.25,"today_dkk":0.5,"count":12})"},
      {{3.0, 0.0, 1}, R"({"total_dkk":3.0,"today_dkk":0.0,"count":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(ordered_json(c.u)), c.expected);
}

}  // namespace
}  // namespace vokari::test
