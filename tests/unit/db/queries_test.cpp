/*
 * Tests the query functions of the db module against a freshly opened database from DbTest. Each
 * test mixes module calls with raw SQL through the fixture, to check what is actually stored:
 * settings, modes, vocab, snippets, history, reminders and usage. Beyond plain reads and writes,
 * it pins down trimming, sort order, limits, refusals on built-ins and how errors surface. A last
 * test checks the JSON form of the row types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/db.h"
#include "db_fixture.h"

namespace vokari::test {
namespace {

using QueriesTest = DbTest;

TEST_F(QueriesTest, SettingsReadWriteAndMissingRows) {
  EXPECT_EQ(db::get_setting(conn_, "no_such_key"), std::nullopt);
  // A second set on the same key replaces the value.
  ASSERT_TRUE(db::set_setting(conn_, "new_key", "a"));
  ASSERT_TRUE(db::set_setting(conn_, "new_key", "b"));
  // The empty string is stored as a value, unlike a missing key, which reads as nullopt.
  ASSERT_TRUE(db::set_setting(conn_, "language", ""));
  EXPECT_EQ(db::get_setting(conn_, "new_key"), "b");
  EXPECT_EQ(db::get_setting(conn_, "language"), "");
  auto all = db::get_all_settings(conn_);
  ASSERT_TRUE(all.has_value());
  // 17 is the 16 defaults plus new_key.
  EXPECT_EQ(all->size(), 17u);
  EXPECT_EQ(all->at("new_key"), "b");

  // After the table is dropped, get_setting folds the error into nullopt. get_all_settings returns
  // SQLite's error text, and set_setting fails.
  exec("DROP TABLE settings");
  EXPECT_EQ(db::get_setting(conn_, "language"), std::nullopt);
  auto failed = db::get_all_settings(conn_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no such table: settings");
  EXPECT_FALSE(db::set_setting(conn_, "a", "b").has_value());
}

TEST_F(QueriesTest, ModesCreateUpdateDelete) {
  auto id = db::create_mode(conn_, "Mail", "korte mails", "Skriv en mail.", "gpt-4o");
  ASSERT_TRUE(id.has_value());
  // Id 5 follows the four built-ins.
  EXPECT_EQ(*id, 5);
  auto m = db::get_mode(conn_, *id);
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->is_builtin);
  EXPECT_EQ(m->llm_model, "gpt-4o");

  // Empty description and llm_model are stored as empty strings.
  ASSERT_TRUE(db::update_mode(conn_, *id, "Mail 2", "", "Ny.", ""));
  m = db::get_mode(conn_, *id);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->name, "Mail 2");
  EXPECT_EQ(m->system_prompt, "Ny.");
  EXPECT_EQ(m->llm_model, "");

  const std::string before = text("SELECT group_concat(name || system_prompt, '|') FROM modes");
  // A built-in id and an id with no row both get the same refusal. The snapshot taken before
  // proves that neither call changed any row.
  for (int64_t refused : {int64_t{1}, int64_t{999}}) {
    auto r = db::update_mode(conn_, refused, "x", "x", "x", "x");
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().message(), "indbyggede tilstande kan ikke redigeres — duplikér den i stedet");
  }
  EXPECT_EQ(text("SELECT group_concat(name || system_prompt, '|') FROM modes"), before);

  // delete_mode returns the number of rows deleted: 0 for built-in 1, which stays, and 1 for the
  // user's mode.
  EXPECT_EQ(db::delete_mode(conn_, 1).value_or(-1), 0);
  EXPECT_EQ(db::delete_mode(conn_, *id).value_or(-1), 1);
  EXPECT_EQ(db::get_mode(conn_, *id), std::nullopt);
  auto modes = db::list_modes(conn_);
  ASSERT_TRUE(modes.has_value());
  ASSERT_EQ(modes->size(), 4u);
  EXPECT_EQ(modes->front().id, 1);
  EXPECT_EQ(modes->back().id, 4);
}

TEST_F(QueriesTest, VocabAndSnippetsAreTrimmedAndSortedByAsciiNocase) {
  // The order abe, Bil, Citron ignores ASCII case. "ål" begins with a byte above ASCII and sorts
  // last.
  for (const char* word : {"ål", "Bil", "abe"}) ASSERT_TRUE(db::add_vocab(conn_, "", word));
  // U+00A0 and U+2003 are Unicode white space.
  auto id = db::add_vocab(conn_, "   ", "\xC2\xA0" "Citron\xE2\x80\x83\n");
  ASSERT_TRUE(id.has_value());
  auto vocab = db::list_vocab(conn_);
  ASSERT_TRUE(vocab.has_value());
  std::vector<std::string> order;
  for (const auto& v : *vocab) order.push_back(v.replacement);
  EXPECT_EQ(order, (std::vector<std::string>{"abe", "Bil", "Citron", "ål"}));
  EXPECT_EQ(text("SELECT term FROM vocab WHERE id = " + std::to_string(*id)), "");

  // The trigger is trimmed, but the expansion is kept exactly, with its leading space and trailing
  // line feed.
  ASSERT_TRUE(db::add_snippet(conn_, "  mvh \t", " Med venlig hilsen\n"));
  ASSERT_TRUE(db::add_snippet(conn_, "Adr", "Vej 1"));
  auto snippets = db::list_snippets(conn_);
  ASSERT_TRUE(snippets.has_value());
  ASSERT_EQ(snippets->size(), 2u);
  EXPECT_EQ((*snippets)[0].trigger, "Adr");
  EXPECT_EQ((*snippets)[1].trigger, "mvh");
  EXPECT_EQ((*snippets)[1].expansion, " Med venlig hilsen\n");

  ASSERT_TRUE(db::delete_vocab(conn_, *id));
  ASSERT_TRUE(db::delete_snippet(conn_, (*snippets)[0].id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vocab"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM snippets"), 1);
}

TEST_F(QueriesTest, UnreadableRowFailsTheWholeList) {
  ASSERT_TRUE(db::add_vocab(conn_, "a", "b"));
  // A blob that is not readable text in replacement fails the whole list, with the column's name
  // in the error.
  exec("INSERT INTO vocab (term, replacement) VALUES ('c', X'00ff')");
  auto vocab = db::list_vocab(conn_);
  ASSERT_FALSE(vocab.has_value());
  EXPECT_NE(vocab.error().message().find("replacement"), std::string::npos)
      << vocab.error().message();
}

TEST_F(QueriesTest, HistoryNewestFirstAndClearTruncatesTheLog) {
  // 25 rows with increasing ids 1 to 25.
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(db::insert_history(conn_, "raw " + std::to_string(i), "done", 1));
  }
  auto recent = db::recent_history(conn_, 20);
  ASSERT_TRUE(recent.has_value());
  ASSERT_EQ(recent->size(), 20u);
  // Newest first, so the 20 most recent are ids 25 down to 6.
  EXPECT_EQ(recent->front().id, 25);
  EXPECT_EQ(recent->front().raw_text, "raw 25");
  EXPECT_EQ(recent->back().id, 6);
  EXPECT_EQ(recent->front().created_at.size(), 20u);  // "YYYY-MM-DDTHH:MM:SSZ"
  EXPECT_EQ(recent->front().created_at.back(), 'Z');
  // A limit of -1 returns all 25 rows.
  EXPECT_EQ(db::recent_history(conn_, -1).value_or(std::vector<db::HistoryItem>{}).size(), 25u);
  // Each row has mode_id 1 and no audio path.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM history WHERE audio_path IS NULL AND mode_id = 1"), 25);

  EXPECT_EQ(db::get_history_raw(conn_, 3), "raw 3");
  ASSERT_TRUE(db::delete_history(conn_, 3));
  EXPECT_EQ(db::get_history_raw(conn_, 3), std::nullopt);

  const auto wal = folder() / "vokari.sqlite-wal";
  // The WAL file holds data before clearing. clear_history empties the table and truncates the WAL
  // to 0 bytes.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(db::clear_history(conn_));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM history"), 0);
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST_F(QueriesTest, RemindersListPendingFirstAndAtMostHundred) {
  // Both text and time are trimmed. The first reminder gets id 1.
  EXPECT_EQ(db::insert_reminder(conn_, "  ring til mor \n", " 2030-01-01 10:00:00 ").value_or(-1), 1);
  auto listed = db::list_reminders(conn_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().text, "ring til mor");
  EXPECT_EQ(listed->front().remind_at, "2030-01-01 10:00:00");
  EXPECT_FALSE(listed->front().notified);
  ASSERT_TRUE(db::delete_reminder(conn_, 1));

  // 150 reminders with interleaved times; 90 of them have been shown.
  struct Expected {
    bool notified;
    std::string at;
    std::string text;
  };
  std::vector<Expected> all;
  // One transaction wraps the 150 inserts and marks.
  exec("BEGIN");
  for (int i = 0; i < 150; ++i) {
    char at[32];
    // Times run backwards: i = 0 gives 02:29:00 (149 / 60 = 2, 149 % 60 = 29), and i = 149 gives
    // 00:00:00.
    std::snprintf(at, sizeof at, "2031-01-01 %02d:%02d:00", (149 - i) / 60, (149 - i) % 60);
    // i % 5 < 3 marks 3 of every 5 as shown: 90 shown, 60 pending.
    const bool shown = i % 5 < 3;
    auto id = db::insert_reminder(conn_, "r" + std::to_string(i), at);
    ASSERT_TRUE(id.has_value());
    if (shown) {
      ASSERT_TRUE(db::mark_reminder_notified(conn_, *id));
    }
    all.push_back({shown, at, "r" + std::to_string(i)});
  }
  exec("COMMIT");
  // Expected order: pending before notified, each by ascending time. The list keeps the first 100
  // of that order.
  std::sort(all.begin(), all.end(), [](const Expected& a, const Expected& b) {
    return std::tie(a.notified, a.at) < std::tie(b.notified, b.at);
  });
  listed = db::list_reminders(conn_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 100u);
  for (size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].text, all[i].text) << i;
    EXPECT_EQ((*listed)[i].notified, all[i].notified) << i;
  }
  // Exactly the 60 pending reminders come first, so index 60 is the first shown one.
  EXPECT_FALSE((*listed)[59].notified);
  EXPECT_TRUE((*listed)[60].notified);
}

TEST_F(QueriesTest, ReminderIsDueFromItsExactSecond) {
  // local_now and due_reminders can fall in different seconds. The clock is read again after the
  // query, and the attempt is retried when it has moved, up to 5 times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    exec("DELETE FROM reminders");
    auto now = db::local_now(conn_);
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(now->size(), 19u);
    // The later time is made by SQLite in the same 19-character format.
    const std::string later = text("SELECT datetime('" + *now + "', '+1 second')");
    ASSERT_TRUE(db::insert_reminder(conn_, "now", *now));
    ASSERT_TRUE(db::insert_reminder(conn_, "later", later));
    ASSERT_TRUE(db::insert_reminder(conn_, "earlier", "2000-01-01 00:00:00"));
    auto shown = db::insert_reminder(conn_, "shown", "2000-01-01 00:00:00");
    ASSERT_TRUE(db::mark_reminder_notified(conn_, shown.value_or(0)));
    auto due = db::due_reminders(conn_);
    if (db::local_now(conn_).value_or("") != *now) continue;  // the second turned over
    ASSERT_TRUE(due.has_value());
    std::vector<std::string> texts;
    for (const auto& r : *due) texts.push_back(r.text);
    // Due means at or before the current second and not yet notified. So "now" counts from its
    // exact second, while "later" and "shown" are left out. Earliest comes first.
    EXPECT_EQ(texts, (std::vector<std::string>{"earlier", "now"}));
    return;
  }
  FAIL() << "the clock kept turning over";
}

TEST_F(QueriesTest, UsageRowsTakeTheirDefaults) {
  ASSERT_TRUE(db::insert_usage(conn_, "clean", 120, 0.25));
  EXPECT_EQ(text("SELECT request_type || ' ' || tokens || ' ' || cost_dkk FROM usage"),
            "clean 120 0.25");
  const std::string created = text("SELECT created_at FROM usage");
  // Reformatting created_at with the ISO pattern returns it unchanged, which shows it is stored as
  // YYYY-MM-DDTHH:MM:SSZ.
  EXPECT_EQ(created, text("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', '" + created + "')"));
  ASSERT_TRUE(db::reset_usage(conn_));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usage"), 0);
}

// Each row type converts to JSON with keys in field order and real booleans. Strings are escaped,
// as the line feed and quotes show, and non-ASCII text and a negative id pass through unchanged.
TEST(RowJson, KeysInFieldOrderAndBooleans) {
  struct Case {
    ordered_json value;
    std::string expected;
  };
  const Case cases[] = {
      {db::Mode{7, "Diktering", "", "p\n\"q\"", true, ""},
       R"({"id":7,"name":"Diktering","description":"","system_prompt":"p\n\"q\"","is_builtin":true,"llm_model":""})"},
      {db::Mode{8, "M", "d", "s", false, "gpt-4o"},
       R"({"id":8,"name":"M","description":"d","system_prompt":"s","is_builtin":false,"llm_model":"gpt-4o"})"},
      {db::Snippet{2, "mvh", " Med venlig hilsen"},
       R"({"id":2,"trigger":"mvh","expansion":" Med venlig hilsen"})"},
      {db::Reminder{3, "ring", "2030-01-01 10:00:00", true},
       R"({"id":3,"text":"ring","remind_at":"2030-01-01 10:00:00","notified":true})"},
      {db::VocabEntry{4, "", "Æblegrød"}, R"({"id":4,"term":"","replacement":"Æblegrød"})"},
      {db::HistoryItem{-5, "rå", "Rå.", "2030-01-01T10:00:00Z"},
       R"({"id":-5,"raw_text":"rå","processed_text":"Rå.","created_at":"2030-01-01T10:00:00Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.expected);
}

}  // namespace
}  // namespace vokari::test
