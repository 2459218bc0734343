// The pages' commands while another program holds the database file's write
// lock: each answers within a moment, those that write with a message the
// page can take as "not stored", and nothing is changed behind its back.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "fixture.h"
#include "support/main_loop_watch.h"
#include "support/other_program.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

// The error text that every command which writes is expected to give while the lock is held.
constexpr char kBusy[] = "Databasen er optaget af et andet program. Prøv igen om lidt.";

class LockedDatabase : public CommandsTest {
 protected:
  // One row in each table, stored before the other program takes the lock, with the ids that the
  // update and delete cases need.
  LockedDatabase() {
    auto db = t.state().db.lock();
    user_mode = db::create_mode(*db, "Egen", "", "prompt", "").value();
    vocab = db::add_vocab(*db, "kat", "Kat").value();
    snippet = db::add_snippet(*db, "mvh", "Med venlig hilsen").value();
    reminder = db::insert_reminder(*db, "ring", "2030-01-01 10:00:00").value();
    EXPECT_TRUE(db::insert_history(*db, "rå", "tekst", 1).has_value());
    EXPECT_TRUE(db::insert_usage(*db, "clean", 10, 0.5).has_value());
  }

  // Everything the pages can see of the database.
  ordered_json visible() {
    // Collects the answers of the read commands into one object, so that comparing two snapshots
    // catches any change a page could see.
    ordered_json all = ordered_json::object();
    for (const char* command : {"get_settings", "list_modes", "list_vocab", "list_snippets",
                                "list_reminders", "get_usage_summary", "has_api_key"}) {
      all[command] = call(command).value();
    }
    // A limit of -1 lists all the history.
    all["get_recent_history"] = call("get_recent_history", {{"limit", -1}}).value();
    return all;
  }

  int64_t user_mode = 0, vocab = 0, snippet = 0, reminder = 0;
};

TEST_F(LockedDatabase, EveryCommandAnswersInAMomentAndWritesNothingBehindThePage) {
  // With a stored key, has_api_key has something to show, and clear_api_key has something to
  // remove.
  t.set_key("sk-gemt");
  const ordered_json before = visible();
  OtherProgram other(t.dir.path() / "data" / "vokari.sqlite");
  // Started before the lock is taken, so the watch covers every call made while the lock is held.
  MainLoopWatch watch(t.shell().main);
  // Held for up to 60 s, well beyond the time any call here is allowed.
  other.hold_write_lock(60s);

  const json mode = {{"name", "Ny"}, {"description", ""}, {"systemPrompt", "p"}, {"llmModel", ""}};
  // Works on a copy, so the shared mode arguments stay without an id.
  auto with_id = [](json args, int64_t id) {
    args["id"] = id;
    return args;
  };
  const json words = json::array({json::array({"a", "A"}), json::array({"b", "B"})});
  struct Case {
    std::string command;
    json args;
    std::optional<json> answer;  // none: the busy message
  };
  const std::vector<Case> cases = {
      {"update_setting", {{"key", "clean_enabled"}, {"value", "false"}}, std::nullopt},
      {"set_ptt_key", {{"key", "right_option"}}, std::nullopt},
      {"set_autostart", {{"enabled", true}}, std::nullopt},
      {"clear_api_key", json::object(), std::nullopt},
      {"reset_usage", json::object(), std::nullopt},
      {"create_mode", mode, std::nullopt},
      {"update_mode", with_id(mode, user_mode), std::nullopt},
      {"delete_mode", {{"id", user_mode}}, std::nullopt},
      {"add_vocab", {{"term", ""}, {"replacement", "Vokari"}}, std::nullopt},
      {"delete_vocab", {{"id", vocab}}, std::nullopt},
      {"add_snippet", {{"trigger", "hilsen"}, {"expansion", "Hej"}}, std::nullopt},
      {"delete_snippet", {{"id", snippet}}, std::nullopt},
      {"delete_history", {{"id", 1}}, std::nullopt},
      {"clear_history", json::object(), std::nullopt},
      {"delete_reminder", {{"id", reminder}}, std::nullopt},
      {"import_vocab", {{"items", words}}, std::nullopt},
      // Those that never fail answer as usual; what they did not store stays.
      {"set_active_mode", {{"modeId", 2}}, json(nullptr)},
      {"set_microphone", {{"device", "Fake Mic"}}, json(nullptr)},
  };
  // Each call must answer: with the busy text for the writers, or as usual for the last two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CallResult r = call(c.command, c.args);
    if (c.answer) {
      EXPECT_EQ(r.value(), *c.answer);
    } else {
      EXPECT_EQ(r.error(), kBusy);
    }
  }
  // Reads go on meanwhile.
  EXPECT_EQ(visible(), before);

  other.release();
  EXPECT_LE(watch.stop(), kMainLoopBound);
  // Lets the background work finish after the release, so the comparison that follows shows that
  // no refused change was stored later.
  t.settle();
  EXPECT_EQ(visible(), before);
}

}  // namespace
}  // namespace vokari::test
