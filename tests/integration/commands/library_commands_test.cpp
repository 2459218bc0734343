/*
 * Tests of the commands the pages use for modes, vocabulary, snippets, history, reminders, panel
 * states and question or reminder takes, each run through CommandsTest's call against a real
 * database. They check the answer or error text, then read back through list commands or raw
 * counts from t.count, menu refreshes through menu_sets and page events through the shell's event
 * log. HistoryCommands adds rows directly through the locked database handle, and TakeCommands
 * ends any take a test leaves running. Two tests start an OtherProgram on the same database file
 * and use MainLoopWatch to bound how long the main loop is held.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "fixture.h"
#include "recorder/lifecycle.h"
#include "support/main_loop_watch.h"
#include "support/other_program.h"

namespace vokari::test {
namespace {

using LibraryCommands = CommandsTest;
using namespace std::chrono_literals;

// The keys are camelCase here, while list_modes answers snake_case keys such as system_prompt and
// llm_model.
json mode_args(std::string name, std::string description, std::string prompt, std::string model) {
  return {{"name", name}, {"description", description}, {"systemPrompt", prompt},
          {"llmModel", model}};
}

TEST_F(LibraryCommands, CreateModeTrimsNamesButNotThePrompt) {
  // Read before the call, so that the check after it counts exactly the one refresh that
  // create_mode makes.
  const int refreshes = menu_sets();
  // Name, description and model carry spaces or a tab on both sides that must go; the prompt's
  // trailing newline must stay.
  auto id = call("create_mode", mode_args("  Min mode \t", " kort ", "Du er…\n", " gpt-4o "));
  ASSERT_TRUE(id.value().is_number_integer());
  EXPECT_EQ(menu_sets(), refreshes + 1);
  auto modes = call("list_modes").value();
  // Four rows were already there, so the new mode lists fifth, at index 4.
  ASSERT_EQ(modes.size(), 5u);
  // Comparing as ordered_json checks the key order as well as the values, including is_builtin
  // false for a user's mode.
  EXPECT_EQ(modes[4], ordered_json::parse(R"({"id":)" + id.value().dump() +
                                          R"(,"name":"Min mode","description":"kort",)"
                                          R"("system_prompt":"Du er…\n","is_builtin":false,)"
                                          R"("llm_model":"gpt-4o"})"));
  // An empty name is stored as it is.
  EXPECT_TRUE(call("create_mode", mode_args("", "", "", "")).ok());
}

TEST_F(LibraryCommands, BuiltInOrMissingModesCannotBeChangedOrDeleted) {
  const int refreshes = menu_sets();
  // Ids 1 and 4 are built in, while 999 and -1 match no row; all four get the same refusal texts.
  for (int64_t id : {1, 4, 999, -1}) {
    SCOPED_TRACE(id);
    json args = mode_args("X", "", "", "");
    args["id"] = id;
    EXPECT_EQ(call("update_mode", args).error(),
              "indbyggede tilstande kan ikke redigeres — duplikér den i stedet");
    EXPECT_EQ(call("delete_mode", {{"id", id}}).error(), "indbyggede tilstande kan ikke slettes");
  }
  // No refused call refreshes the menu.
  EXPECT_EQ(menu_sets(), refreshes);
  // The first mode keeps its name, so the refused update wrote nothing.
  EXPECT_EQ(call("list_modes").value()[0]["name"], "Diktering");
}

TEST_F(LibraryCommands, UpdateModeChangesAUserModeAndRefreshesTheMenu) {
  const int64_t id = call("create_mode", mode_args("A", "", "p", "")).value().get<int64_t>();
  const int refreshes = menu_sets();
  json args = mode_args(" B ", " d ", " q\n", " m ");
  args["id"] = id;
  // A successful update answers null.
  EXPECT_EQ(call("update_mode", args).value(), nullptr);
  EXPECT_EQ(menu_sets(), refreshes + 1);
  auto mode = call("list_modes").value()[4];
  EXPECT_EQ(mode["name"], "B");
  EXPECT_EQ(mode["description"], "d");
  // The prompt keeps its leading space and newline, while the other three fields are trimmed.
  EXPECT_EQ(mode["system_prompt"], " q\n");
  EXPECT_EQ(mode["llm_model"], "m");
}

TEST_F(LibraryCommands, DeletingTheActiveModeFallsBackToModeOne) {
  struct Case {
    std::string active;  // before; "<id>" stands for the deleted mode's id
    std::string after;
  };
  // The deleted id as the whole setting falls back to "1", and so does "+<id>"; "<id> " with a
  // trailing space, another id and non-numeric text are all left as they were.
  const Case cases[] = {{"<id>", "1"}, {"+<id>", "1"}, {"3", "3"}, {"abc", "abc"}, {"<id> ", "<id> "}};
  for (const auto& c : cases) {
    // Each case creates its own mode, so the id differs from case to case.
    const int64_t id = call("create_mode", mode_args("Tmp", "", "", "")).value().get<int64_t>();
    // Puts this case's id in place of "<id>"; with id 7, "+<id>" becomes "+7".
    auto fill = [&](std::string text) {
      if (auto at = text.find("<id>"); at != std::string::npos) {
        text.replace(at, 4, std::to_string(id));
      }
      return text;
    };
    SCOPED_TRACE(fill(c.active));
    t.set_setting("active_mode", fill(c.active));
    // Cleared so that the check at the end of the loop sees only what this delete sent.
    t.shell().clear_events();
    const int refreshes = menu_sets();
    EXPECT_EQ(call("delete_mode", {{"id", id}}).value(), nullptr);
    EXPECT_EQ(t.setting("active_mode"), fill(c.after));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM modes WHERE id = " + std::to_string(id)), 0);
    // The menu is refreshed even when the active mode stays as it was.
    EXPECT_EQ(menu_sets(), refreshes + 1);
    // The fallback writes the setting without a settings-changed event, unlike set_active_mode.
    EXPECT_TRUE(t.shell().events_named("settings-changed").empty());
  }
}

TEST_F(LibraryCommands, SetActiveModeStoresAnyIdAndTellsThePages) {
  t.shell().clear_events();
  // No check that the mode exists: 7 and -12 are stored as their decimal text.
  EXPECT_EQ(call("set_active_mode", {{"modeId", 7}}).value(), nullptr);
  EXPECT_EQ(t.setting("active_mode"), "7");
  EXPECT_EQ(call("set_active_mode", {{"modeId", -12}}).value(), nullptr);
  EXPECT_EQ(t.setting("active_mode"), "-12");
  // One settings-changed event for each call.
  EXPECT_EQ(t.shell().events_named("settings-changed").size(), 2u);
}

TEST_F(LibraryCommands, VocabularyNeedsAWrittenForm) {
  // An empty term is accepted; only the replacement is required.
  auto id = call("add_vocab", {{"term", ""}, {"replacement", " Kaj "}});
  ASSERT_TRUE(id.value().is_number_integer());
  // Each of these is blank once trimmed and is refused.
  for (const std::string blank : {"", "  ", "\t\n"}) {
    EXPECT_EQ(call("add_vocab", {{"term", "x"}, {"replacement", blank}}).error(),
              "angiv det korrekte ord");
  }
  // The same pair is accepted a second time, so no uniqueness is enforced.
  EXPECT_TRUE(call("add_vocab", {{"term", ""}, {"replacement", "Kaj"}}).ok());  // a duplicate
  auto list = call("list_vocab").value();
  ASSERT_EQ(list.size(), 2u);
  // The first row listed is the first one added, with its replacement trimmed from " Kaj " to
  // "Kaj".
  EXPECT_EQ(list[0], ordered_json::parse(R"({"id":)" + id.value().dump() +
                                         R"(,"term":"","replacement":"Kaj"})"));
  EXPECT_EQ(call("delete_vocab", {{"id", id.value()}}).value(), nullptr);
  // Deleting an id that has no row still answers null.
  EXPECT_EQ(call("delete_vocab", {{"id", 12345}}).value(), nullptr);
  EXPECT_EQ(call("list_vocab").value().size(), 1u);
}

TEST_F(LibraryCommands, ImportVocabCountsWhatItStored) {
  struct Case {
    json items;
    int64_t added;
  };
  // First case: an object item, an array item and an object item. The blank replacement is
  // skipped, " kat " is trimmed and the extra "note" key is ignored, giving 2. The last case skips
  // both items without an error.
  const Case cases[] = {
      {json::parse(R"([{"term":"a","replacement":" "},["bee","Bi"],
                       {"term":" kat ","replacement":"Kat","note":1}])"),
       2},
      {json::array(), 0},
      {json::parse(R"([["x","X"],["x","X"]])"), 2},  // duplicates are added again
      {json::parse(R"([["",""],["y","\t"]])"), 0},
  };
  // Running total, so each count is checked against all rows stored by the cases so far.
  int64_t total = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(call("import_vocab", {{"items", c.items}}).value(), c.added) << c.items.dump();
    total += c.added;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), total);
  }
  // The object item's term was stored trimmed.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab WHERE term = 'kat' AND replacement = 'Kat'"), 1);
}

TEST_F(LibraryCommands, ImportVocabWithOneBadItemStoresNothing) {
  // The second item has three elements.
  auto r = call("import_vocab", {{"items", json::parse(R"([["a","A"],["b","B","c"],["d","D"]])")}});
  EXPECT_FALSE(r.ok());
  // Nothing is stored, not even the valid item placed before the bad one.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 0);
}

TEST_F(LibraryCommands, ImportVocabWithAnInsertThatFailsStoresNoneAndSaysSo) {
  // One row stored beforehand, so the count after the failure shows that only the import's own
  // rows were undone.
  ASSERT_TRUE(call("add_vocab", {{"term", ""}, {"replacement", "Før"}}).ok());
  {
    // The block releases the database lock before any command runs.
    auto db = t.state().db.lock();
    // Aborts any insert whose replacement is 'Bad', with the message 'nej'.
    ASSERT_TRUE(db->exec_batch("CREATE TRIGGER no_bad BEFORE INSERT ON vocab "
                               "WHEN NEW.replacement = 'Bad' BEGIN SELECT RAISE(ABORT, 'nej'); END;")
                    .has_value());
  }
  auto r = call("import_vocab", {{"items", json::parse(R"([["a","A"],["b","Bad"],["c","C"]])")}});
  // The page receives the trigger's RAISE message unchanged.
  EXPECT_EQ(r.error(), "nej");
  // Only the row added first remains; "a", inserted before "Bad", was rolled back.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 1);
  // The connection is left outside any transaction: the next import stands alone.
  EXPECT_EQ(call("import_vocab", {{"items", json::parse(R"([["a","A"]])")}}).value(), 1);
  // The earlier row plus the one word from this import.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 2);
}

// A sync tool or a second copy of the program that writes all the time: the
// import waits its turn once and then stores every word. Should its turn not
// come in time, it says so and stores none; a user would try again.
TEST_F(LibraryCommands, ImportVocabStoresEveryWordBesideAProgramThatKeepsWriting) {
  json items = json::array();
  // 500 distinct pairs, enough that the import runs while the other program keeps writing.
  for (int i = 0; i < 500; ++i) {
    items.push_back({"hørt " + std::to_string(i), "Ord " + std::to_string(i)});
  }
  OtherProgram other(t.dir.path() / "data" / "vokari.sqlite");
  other.keep_writing();
  MainLoopWatch watch(t.shell().main);
  CallResult r;
  // Up to ten attempts; each one that fails must give the busy text and leave the table empty, so
  // a failed import is all or nothing.
  for (int attempt = 0; attempt < 10 && !r.ok(); ++attempt) {
    r = call("import_vocab", {{"items", items}});
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Databasen er optaget af et andet program. Prøv igen om lidt.");
      EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 0);
    }
  }
  // While the import waited for its turn, the main loop was never held longer than kMainLoopBound.
  EXPECT_LE(watch.stop(), kMainLoopBound);
  other.release();
  // One attempt stored all 500 words.
  EXPECT_EQ(r.value(), 500);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 500);
}

TEST_F(LibraryCommands, SnippetsNeedATriggerAndAnExpansion) {
  // Checked after trimming: a blank trigger, a blank expansion or both give the same refusal.
  for (auto [trigger, expansion] : {std::pair{" ", "tekst"}, {"sig", " "}, {"", ""}}) {
    EXPECT_EQ(call("add_snippet", {{"trigger", trigger}, {"expansion", expansion}}).error(),
              "angiv både triggerord og tekst");
  }
  // The trigger is trimmed to "mvh", while the expansion keeps its leading space and trailing
  // newline.
  auto id = call("add_snippet", {{"trigger", " mvh "}, {"expansion", " Med venlig hilsen\n"}});
  ASSERT_TRUE(id.value().is_number_integer());
  EXPECT_EQ(call("list_snippets").value(),
            ordered_json::parse(R"([{"id":)" + id.value().dump() +
                                R"(,"trigger":"mvh","expansion":" Med venlig hilsen\n"}])"));
  EXPECT_EQ(call("delete_snippet", {{"id", id.value()}}).value(), nullptr);
  EXPECT_EQ(call("list_snippets").value(), ordered_json::array());
}

class HistoryCommands : public CommandsTest {
 protected:
  // Row i gets raw text "raw i" and processed text "tekst i", so the newest of n rows is "tekst
  // n-1".
  void add_history(int n) {
    auto db = t.state().db.lock();
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(db::insert_history(*db, "raw " + std::to_string(i), "tekst " + std::to_string(i), 1)
                      .has_value());
    }
  }
  // The processed texts in the order the command listed them.
  std::vector<std::string> texts(const ordered_json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["processed_text"].get<std::string>());
    return out;
  }
};

TEST_F(HistoryCommands, RecentHistoryIsNewestFirstWithTheLimitAsGiven) {
  add_history(25);
  struct Case {
    int64_t limit;
    size_t rows;
  };
  // A limit of 0 gives no rows, -1 gives all 25, and a limit above the row count gives all the
  // rows.
  for (auto [limit, rows] : {Case{20, 20}, Case{0, 0}, Case{-1, 25}, Case{3, 3}, Case{100, 25}}) {
    auto list = call("get_recent_history", {{"limit", limit}}).value();
    ASSERT_EQ(list.size(), rows) << limit;
    if (rows > 0) {
      EXPECT_EQ(list[0]["processed_text"], "tekst 24");
      // Newest first: limit 3 lists "tekst 24", 23 and 22, and 25 - 3 = 22 is the last.
      EXPECT_EQ(list[rows - 1]["processed_text"], "tekst " + std::to_string(25 - rows));
    }
  }
  auto row = call("get_recent_history", {{"limit", 1}}).value()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // Each row's keys in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "raw_text", "processed_text", "created_at"}));
}

TEST_F(HistoryCommands, DeleteHistoryRemovesOneRow) {
  add_history(2);
  // The newest row, "tekst 1".
  const auto id = call("get_recent_history", {{"limit", 1}}).value()[0]["id"];
  EXPECT_EQ(call("delete_history", {{"id", id}}).value(), nullptr);
  EXPECT_EQ(texts(call("get_recent_history", {{"limit", -1}}).value()),
            std::vector<std::string>{"tekst 0"});
  // An unknown id answers null, not an error.
  EXPECT_EQ(call("delete_history", {{"id", 9999}}).value(), nullptr);
}

TEST_F(HistoryCommands, ADatabaseFailureReachesThePageAsTheDatabaseText) {
  {
    auto db = t.state().db.lock();
    // Without the table, every history write fails inside the database.
    ASSERT_TRUE(db->exec_batch("DROP TABLE history;").has_value());
  }
  // The database's own error text reaches the page as the error.
  EXPECT_EQ(call("delete_history", {{"id", 1}}).error(), "no such table: history");
  EXPECT_EQ(call("clear_history").error(), "no such table: history");
}

TEST_F(HistoryCommands, ClearHistoryEmptiesTheTableAndTruncatesTheLog) {
  add_history(50);
  // After 50 inserts the write-ahead log file exists and is not empty.
  const auto wal = t.dir.path() / "data" / "vokari.sqlite-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_EQ(call("clear_history").value(), nullptr);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM history"), 0);
  // Clearing also truncates the log to zero bytes.
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

// A backup or a database browser reading the file keeps the log in use: the
// history is cleared at once all the same, and the log is truncated at the
// next clearing once the reader has gone.
TEST_F(HistoryCommands, ClearHistoryDoesNotWaitForAnotherProgramsRead) {
  add_history(50);
  OtherProgram other(t.dir.path() / "data" / "vokari.sqlite");
  // A reader keeps a snapshot open for up to 10 s.
  other.hold_snapshot(10s);
  MainLoopWatch watch(t.shell().main);
  EXPECT_EQ(call("clear_history").value(), nullptr);
  // The rows are gone at once, even while the snapshot is held.
  EXPECT_EQ(call("get_recent_history", {{"limit", -1}}).value(), ordered_json::array());
  // Neither call held the main loop longer than the bound.
  EXPECT_LE(watch.stop(), kMainLoopBound);

  other.release();
  // With the reader gone, the next clear truncates the log.
  EXPECT_EQ(call("clear_history").value(), nullptr);
  EXPECT_EQ(std::filesystem::file_size(t.dir.path() / "data" / "vokari.sqlite-wal"), 0u);
}

TEST_F(LibraryCommands, RemindersAreListedAndDeleted) {
  int64_t soon = 0;
  {
    auto db = t.state().db.lock();
    soon = db::insert_reminder(*db, "ring til mor", "2030-01-01 10:00:00").value();
    ASSERT_TRUE(db::insert_reminder(*db, "tidligt", "2029-01-01 09:00:00").has_value());
  }
  auto list = call("list_reminders").value();
  // Listed by remind_at, not in order of insertion: "tidligt", inserted second but due earlier,
  // comes first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["text"], "tidligt");
  EXPECT_EQ(list[1], ordered_json::parse(R"({"id":)" + std::to_string(soon) +
                                         R"(,"text":"ring til mor","remind_at":"2030-01-01 10:00:00",)"
                                         R"("notified":false})"));
  EXPECT_EQ(call("delete_reminder", {{"id", soon}}).value(), nullptr);
  EXPECT_EQ(call("list_reminders").value().size(), 1u);
}

TEST_F(LibraryCommands, PanelStatesAreCopiedAndHidingLeavesThem) {
  // With no state set, the ask panel answers idle.
  EXPECT_EQ(call("get_ask_state").value(), ordered_json({{"state", "idle"}}));
  json asked = {{"state", "answer"}, {"question", "Hvad?"}, {"answer", "Det."}, {"error", nullptr}};
  t.state().ask_state.set(asked);
  t.state().reminder_state.set(json{{"text", "Køb mælk"}});
  // The stored state reaches the page exactly as it was set, its null error included.
  EXPECT_EQ(call("get_ask_state").answer->json, dump(asked));
  EXPECT_EQ(call("get_reminder_state").answer->json, R"({"text":"Køb mælk"})");

  EXPECT_EQ(call("hide_ask_panel").value(), nullptr);
  EXPECT_EQ(call("hide_reminder").value(), nullptr);
  // Runs the window changes queued on the main loop before the windows are checked.
  t.shell().main.drain();
  EXPECT_FALSE(t.shell().win("ask").visible);
  EXPECT_FALSE(t.shell().win("reminder").visible);
  // Hiding leaves both stored states as they were.
  EXPECT_EQ(t.state().ask_state.get(), asked);
  EXPECT_EQ(t.state().reminder_state.get(), json({{"text", "Køb mælk"}}));
}

class TakeCommands : public CommandsTest {
 protected:
  // Ends a take that a test leaves running and waits for the work it started, so that nothing runs
  // on after the test.
  ~TakeCommands() override {
    if (t.state().recording.load()) recorder::end(t.app);
    t.settle();
  }
  bool recording() { return t.state().recording.load(); }
  // The tests below expect 1 after trigger_ask, 2 after trigger_reminder and 0 for a dictation
  // take.
  uint8_t intent() { return t.state().intent.load(); }
};

TEST_F(TakeCommands, TriggerAskStartsAQuestionTakeAndThenEndsIt) {
  EXPECT_EQ(call("trigger_ask").value(), nullptr);
  EXPECT_TRUE(recording());
  EXPECT_EQ(intent(), 1);
  // A second trigger_ask ends the question take it started.
  EXPECT_EQ(call("trigger_ask").value(), nullptr);
  EXPECT_FALSE(recording());
}

TEST_F(TakeCommands, TriggerReminderStartsAReminderTakeAndStopAskEndsIt) {
  EXPECT_EQ(call("trigger_reminder").value(), nullptr);
  EXPECT_TRUE(recording());
  EXPECT_EQ(intent(), 2);
  // trigger_ask does nothing while a take with another intent runs.
  EXPECT_EQ(call("trigger_ask").value(), nullptr);  // another intent: nothing
  EXPECT_TRUE(recording());
  // stop_ask ends the reminder take too.
  EXPECT_EQ(call("stop_ask").value(), nullptr);
  EXPECT_FALSE(recording());
}

TEST_F(TakeCommands, ADictationTakeIsLeftAlone) {
  // Begun directly on the main thread, as a dictation take with intent 0.
  t.on_main([&] { recorder::begin(t.app, state::Intent::Dictation); });
  ASSERT_TRUE(recording());
  for (const char* command : {"trigger_ask", "trigger_reminder", "stop_ask"}) {
    EXPECT_EQ(call(command).value(), nullptr) << command;
    EXPECT_TRUE(recording()) << command;
    EXPECT_EQ(intent(), 0) << command;
  }
}

TEST_F(TakeCommands, NothingStartsWhileListeningIsOff) {
  // With listening off, trigger_ask answers null and starts no take.
  t.state().listening = false;
  EXPECT_EQ(call("trigger_ask").value(), nullptr);
  EXPECT_FALSE(recording());
  EXPECT_EQ(call("stop_ask").value(), nullptr);
}

}  // namespace
}  // namespace vokari::test
