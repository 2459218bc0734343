/*
 * Tests the short form that reminders::pretty_when gives a due-time text, and how
 * reminders::run_due shows due reminders through the test app's database, shell events, window and
 * sound fakes. The fixture inserts reminders at local times that SQLite works out relative to now,
 * then reads back their notified flags and the texts of the "reminder:update" events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "reminders/reminders.h"
#include "support/test_app.h"

namespace vokari {
namespace {

// Only texts of at least 16 bytes with a space at byte 10 are rewritten, from day bytes 8–9, month
// bytes 5–6 and time bytes 11–15. For example, "2025-03-07 09:30:00" becomes "07.03 kl. 09:30". A
// cut that would split a two-byte UTF-8 character leaves the text unchanged.
TEST(PrettyWhen, ShortensOnlyTextsOfTheDueTimeShape) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"2025-03-07 09:30:00", "07.03 kl. 09:30"},
      {"2025-12-24 18:00:00", "24.12 kl. 18:00"},
      {"2025-12-24 18:00", "24.12 kl. 18:00"},           // exactly 16 bytes
      {"2025-12-24 18:0", "2025-12-24 18:0"},            // 15 bytes
      {"2025-12-24", "2025-12-24"},                      // a date alone
      {"2025-12-24T18:00:00", "2025-12-24T18:00:00"},    // byte 10 is not a space
      {"", ""},
      {"abcdefghij klmnopq", "ij.fg kl. klmno"},         // the shape is not checked further
      {"2025-\xc3\xa6-24 18:00:00", "24.\xc3\xa6 kl. 18:00"},        // "æ" between cuts
      {"2025-1\xc3\xa6-2 18:00:00", "2025-1\xc3\xa6-2 18:00:00"},    // a cut inside "æ"
      {"2025-12-24 18:0\xc3\xa6", "2025-12-24 18:0\xc3\xa6"},        // cut inside "æ" at 16
      {"\xc3\xa6\xc3\xa6-12-24 18:00:00", "24.12 kl. 18:00"},  // bytes 0-3 are never cut
  };
  for (const auto& c : cases) EXPECT_EQ(reminders::pretty_when(c.in), c.out) << c.in;
}

class RunDueTest : public ::testing::Test {
 protected:
  // A local time relative to now, e.g. "-1 hour".
  std::string local(const std::string& offset) {
    auto db = t.state().db.lock();
    // SQLite's datetime('now','localtime',offset) gives a "YYYY-MM-DD HH:MM:SS" local time, the
    // same shape the reminders store.
    auto stmt = db->prepare("SELECT datetime('now','localtime',?1)");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, std::string_view(offset)).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->text(0).value();
  }

  int64_t add(const std::string& text, const std::string& when) {
    auto db = t.state().db.lock();
    return db::insert_reminder(*db, text, when).value();
  }

  std::vector<db::Reminder> all() {
    auto db = t.state().db.lock();
    return db::list_reminders(*db).value();
  }

  bool notified(int64_t id) {
    for (const auto& r : all()) {
      if (r.id == id) return r.notified;
    }
    // A missing id fails the test instead of quietly reading as not notified.
    ADD_FAILURE() << "no reminder " << id;
    return false;
  }

  std::vector<std::string> toast_texts() {
    std::vector<std::string> out;
    // Texts come in the order the events were sent, which is the order the reminders were shown.
    for (const auto& e : t.shell().events_named("reminder:update")) {
      out.push_back(e.json()["text"].get<std::string>());
    }
    return out;
  }

  test::TestApp t;
};

TEST_F(RunDueTest, ShowsDueRemindersInTimeOrderAndMarksThem) {
  const int64_t past = add("gammel", local("-2 days"));
  // A time of now counts as due; the three due reminders are shown oldest first, and the last one
  // shown stays in reminder_state.
  const int64_t later_now = add("nu", local("+0 seconds"));
  const int64_t earlier = add("før", local("-1 minute"));
  const int64_t future = add("senere", local("+1 hour"));

  reminders::run_due(t.app);
  t.settle();

  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"gammel", "før", "nu"}));
  EXPECT_EQ(t.state().reminder_state.get(), json({{"text", "nu"}}));
  EXPECT_TRUE(t.shell().win("reminder").visible);
  EXPECT_EQ(t.platform.sound_.played().size(), 3u);  // one chime each
  EXPECT_TRUE(notified(past));
  EXPECT_TRUE(notified(earlier));
  EXPECT_TRUE(notified(later_now));
  EXPECT_FALSE(notified(future));
}

TEST_F(RunDueTest, MarkedRemindersNeverFireAgain) {
  const int64_t id = add("én gang", local("-5 minutes"));
  reminders::run_due(t.app);
  t.settle();
  {
    auto db = t.state().db.lock();
    // Changing the text means a second showing would be visible as "ændret"; the sound count stays
    // at the first run's one chime.
    ASSERT_TRUE(db->execute("UPDATE reminders SET text = 'ændret' WHERE id = ?1", {id}).has_value());
  }
  t.shell().clear_events();
  reminders::run_due(t.app);
  t.settle();
  EXPECT_TRUE(toast_texts().empty());
  EXPECT_EQ(t.platform.sound_.played().size(), 1u);
}

TEST_F(RunDueTest, NothingDueShowsNothing) {
  add("i morgen", local("+1 day"));
  reminders::run_due(t.app);
  t.settle();
  EXPECT_TRUE(toast_texts().empty());
  EXPECT_FALSE(t.shell().win("reminder").visible);
  EXPECT_TRUE(t.platform.sound_.played().empty());
}

}  // namespace
}  // namespace vokari
