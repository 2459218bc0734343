/*
 * Tests of the command bridge that drive commands by name through the fixture's `call` and check
 * three things: whether a name was handled, how many answers its reply received, and the exact
 * JSON or error text sent back. Argument checks are tested for refusal before any effect, by
 * showing that no login-item call was made and that the `language` setting still reads "da". Later
 * tests call `commands::s` and `commands::bridge::run_async` directly, with a `FakeReply` and the
 * app's blocking pool, to check how errors and thrown exceptions become a single answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/bridge.h"
#include "fixture.h"

namespace vokari::test {
namespace {

using Bridge = CommandsTest;

TEST_F(Bridge, NamesAreMatchedWholeAndWithCase) {
  // Each near miss differs from a real command by one letter, case, a trailing space or an unknown
  // name. The empty string is included too, so matching must be whole and case-sensitive.
  for (const std::string name : {"get_setting", "Get_settings", "get_settings ", "GET_SETTINGS",
                                 "check_updates", "Install_update", "", "quit"}) {
    auto r = call(name);
    EXPECT_FALSE(r.handled) << name;
    // An unhandled name must leave the reply unanswered, so the test can tell it from a known
    // command that answered with an error.
    EXPECT_EQ(r.reply->answers(), 0) << name;
  }
  // This positive case shows that the misses above fail on their names, not because `call` never
  // handles anything.
  EXPECT_TRUE(call("get_settings").handled);
}

TEST_F(Bridge, EveryCommandOfTheTableIsKnown) {
  // Arguments are left out: a command that takes some is then refused, but known.
  const char* names[] = {
      "get_settings", "update_setting", "set_ptt_key", "set_autostart", "set_microphone",
      "ensure_mic", "list_microphones", "has_api_key", "clear_api_key", "get_usage_summary",
      "reset_usage", "accessibility_ok", "wayland_session", "tray_available", "quit_app",
      "open_microphone_settings",
      "open_accessibility_settings", "open_url", "app_version", "list_modes", "set_active_mode",
      "create_mode", "update_mode", "delete_mode", "list_vocab", "add_vocab", "delete_vocab",
      "import_vocab", "list_snippets", "add_snippet", "delete_snippet", "get_recent_history",
      "delete_history", "clear_history", "list_reminders", "delete_reminder", "get_ask_state",
      "hide_ask_panel", "get_reminder_state", "hide_reminder", "connect_api_key",
      "transcribe_file", "reprocess_history", "check_update", "install_update"};
  for (const char* name : names) {
    // An empty object is passed so commands with required keys still run the lookup. Such a
    // command answers with a refusal, and the refusal still counts as one answer.
    auto r = call(name, json::object());
    EXPECT_TRUE(r.handled) << name;
    EXPECT_EQ(r.reply->answers(), 1) << name;
  }
}

TEST_F(Bridge, BadArgumentsAreRefusedBeforeTheCommandRuns) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Each expected text has the form "invalid args `key` for command `name`: detail". Missing keys
  // and null values both give "missing required key". Wrong types name the JSON kind: string,
  // integer, floating point, boolean, sequence or map.
  const Case cases[] = {
      {"delete_vocab", {{"id", "5"}},
       "invalid args `id` for command `delete_vocab`: invalid type: string \"5\", expected i64"},
      {"delete_vocab", json::object(),
       "invalid args `id` for command `delete_vocab`: command delete_vocab missing required key id"},
      {"get_recent_history", {{"limit", 2.5}},
       "invalid args `limit` for command `get_recent_history`: invalid type: floating point "
       "`2.5`, expected i64"},
      {"get_recent_history", {{"limit", nullptr}},
       "invalid args `limit` for command `get_recent_history`: command get_recent_history "
       "missing required key limit"},
      {"get_recent_history", json::parse(R"({"limit": 5.0})"),
       "invalid args `limit` for command `get_recent_history`: invalid type: floating point "
       "`5.0`, expected i64"},
      {"get_recent_history", json::parse(R"({"limit": 1e3})"),
       "invalid args `limit` for command `get_recent_history`: invalid type: floating point "
       "`1000.0`, expected i64"},
      {"get_recent_history", json::parse(R"({"limit": 9223372036854775808})"),
       "invalid args `limit` for command `get_recent_history`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"get_recent_history", json::parse(R"({"limit": 18446744073709551616})"),
       "invalid args `limit` for command `get_recent_history`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected i64"},
      {"get_recent_history", {{"limit", true}},
       "invalid args `limit` for command `get_recent_history`: invalid type: boolean `true`, "
       "expected i64"},
      {"update_setting", {{"key", "language"}},
       "invalid args `value` for command `update_setting`: command update_setting missing "
       "required key value"},
      {"update_setting", json::object(),
       "invalid args `key` for command `update_setting`: command update_setting missing "
       "required key key"},
      {"set_autostart", {{"enabled", "true"}},
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_autostart", {{"enabled", 1}},
       "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected "
       "a boolean"},
      {"open_url", {{"url", json::array({"https://x.dk"})}},
       "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {"add_vocab", {{"term", json::object()}, {"replacement", "x"}},
       "invalid args `term` for command `add_vocab`: invalid type: map, expected a string"},
      // The first bad key in the table's order is the one named.
      {"update_mode", {{"id", "1"}, {"name", 5}},
       "invalid args `id` for command `update_mode`: invalid type: string \"1\", expected i64"},
      {"update_mode", {{"id", 5}, {"name", "n"}, {"description", 7}},
       "invalid args `description` for command `update_mode`: invalid type: integer `7`, "
       "expected a string"},
      {"reprocess_history", {{"id", 1}, {"modeId", "2"}},
       "invalid args `modeId` for command `reprocess_history`: invalid type: string \"2\", "
       "expected i64"},
      {"transcribe_file", {{"path", nullptr}},
       "invalid args `path` for command `transcribe_file`: command transcribe_file missing "
       "required key path"},
      {"connect_api_key", {{"key", 42}},
       "invalid args `key` for command `connect_api_key`: invalid type: integer `42`, expected "
       "a string"},
      // Arguments that are not an object have no keys.
      {"delete_vocab", json::array({5}),
       "invalid args `id` for command `delete_vocab`: command delete_vocab missing required key id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = call(c.command, c.args);
    // ASSERT stops the loop here, because an unhandled reply would have no error to compare.
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(r.error(), c.error);
  }
  // Neither a zero login-item call count nor an unchanged language setting could hold if a refused
  // `set_autostart` or `update_setting` had run its body.
  EXPECT_EQ(t.platform.login_.calls.load(), 0);
  EXPECT_EQ(t.setting("language"), "da");
}

TEST_F(Bridge, VocabItemsAreObjectsOrPairsOfTexts) {
  struct Case {
    json items;
    std::string detail;
  };
  // An item may be an object with `term` and `replacement` or a two-element array of strings.
  // Arrays that are too short, too long or wrong in type each have their own detail text.
  const Case cases[] = {
      {json::array({{{"term", "a"}, {"replacement", "A"}}, 5}),
       "invalid type: integer `5`, expected struct VocabItem"},
      {json::array({json::array({"a"})}), "invalid length 1, expected struct VocabItem with 2 elements"},
      {json::array({json::array()}), "invalid length 0, expected struct VocabItem with 2 elements"},
      {json::array({json::array({"a", "b", "c"})}),
       "invalid length 3, expected fewer elements in array"},
      {json::array({json::array({"a", 2})}), "invalid type: integer `2`, expected a string"},
      {json::array({{{"term", "a"}}}), "missing field `replacement`"},
      {json::array({{{"term", nullptr}, {"replacement", "A"}}}),
       "invalid type: null, expected a string"},
      {json::array({"a b"}), "invalid type: string \"a b\", expected struct VocabItem"},
      {json("ab"), "invalid type: string \"ab\", expected a sequence"},
      {json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items.dump());
    auto r = call("import_vocab", {{"items", c.items}});
    EXPECT_EQ(r.error(), "invalid args `items` for command `import_vocab`: " + c.detail);
  }
  // The first case starts with one valid item, yet the vocab table stays empty, so a bad item
  // rejects the whole import rather than part of it.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM vocab"), 0);
}

TEST_F(Bridge, IntegersAtTheEdgesOfSixtyFourBitsAreAccepted) {
  // These are the i64 limits plus zero. "-0" parses as an integer, not as a float, so it is
  // accepted as well.
  for (const char* limit : {"9223372036854775807", "-9223372036854775808", "0", "-0"}) {
    auto r = call("get_recent_history", {{"limit", json::parse(limit)}});
    EXPECT_TRUE(r.ok()) << limit;
  }
}

TEST_F(Bridge, MembersACommandDoesNotUseAreIgnored) {
  // The `extra` member is ignored, and the reply value must be an integer, as it is when the term
  // is added.
  auto r = call("add_vocab", {{"term", "kat"}, {"replacement", "Kat"}, {"extra", {1, 2}}});
  EXPECT_TRUE(r.value().is_number_integer());
  // A null member on a command that takes no arguments is ignored too.
  EXPECT_EQ(call("app_version", {{"anything", nullptr}}).value(), "1.0.3");
}

TEST_F(Bridge, ResultsAndErrorsAreSentAsJson) {
  // The `json` field holds serialized text, so a void result appears as "null" and a false result
  // as "false".
  EXPECT_EQ(call("hide_reminder").answer->json, "null");
  EXPECT_EQ(call("has_api_key").answer->json, "false");
  EXPECT_EQ(call("get_ask_state").answer->json, R"({"state":"idle"})");
  EXPECT_EQ(call("get_reminder_state").answer->json, R"({"text":""})");
  // A non-https link is refused with `ok` false, and the error message goes out as a JSON string.
  auto refused = call("open_url", {{"url", "http://x.dk"}});
  EXPECT_FALSE(refused.answer->ok);
  EXPECT_EQ(refused.answer->json, "\"kun https-links kan åbnes\"");
  // Rows keep the order of their fields.
  auto modes = call("list_modes").answer->json;
  // The prefix check shows that `id` comes before `name` and `name` before `description` in each
  // row, matching insertion order rather than sorted keys.
  EXPECT_TRUE(modes.starts_with(R"([{"id":1,"name":"Diktering","description":)")) << modes;
}

TEST_F(Bridge, ErrorTextIsTheOutermostMessageAlone) {
  Error chained = Error("indre fejl").context("midt").context("yderst");
  // Two contexts wrapped around an inner error yield only the last context added. Inner messages
  // never reach the caller.
  EXPECT_EQ(commands::s(chained), "yderst");
  EXPECT_EQ(commands::s(Error("alene")), "alene");
}

TEST_F(Bridge, AJobThatEndsByAnExceptionAnswersItsInterruptedText) {
  struct Case {
    std::function<std::expected<std::string, std::string>()> work;
    bool ok;
    std::string json;
  };
  // The cases cover a thrown std::exception, a thrown non-exception value, success and an expected
  // error. Only the two throws are replaced by the interrupted text given to `run_async`.
  const Case cases[] = {
      {[]() -> std::expected<std::string, std::string> { throw std::runtime_error("boom"); },
       false, "\"transskriptionen blev afbrudt\""},
      {[]() -> std::expected<std::string, std::string> { throw 7; }, false,
       "\"transskriptionen blev afbrudt\""},
      {[]() -> std::expected<std::string, std::string> { return "færdig"; }, true,
       "\"færdig\""},
      {[]() -> std::expected<std::string, std::string> { return std::unexpected("fejl"); },
       false, "\"fejl\""},
  };
  for (const auto& c : cases) {
    auto reply = std::make_shared<FakeReply>();
    commands::bridge::run_async(t.app.blocking_pool(), reply, c.work,
                                std::string("transskriptionen blev afbrudt"));
    // `wait` blocks until the pool job answers, so each loop pass checks one finished job.
    auto answer = reply->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->json, c.json);
    // Exactly one answer, even when the job throws, shows that the exception path does not also
    // send a second answer.
    EXPECT_EQ(reply->answers(), 1);
  }
  auto reply = std::make_shared<FakeReply>();
  // With an error type that is a struct, the interrupted value is serialized as an object with its
  // `kind` and `message` fields in declaration order.
  commands::bridge::run_async(
      t.app.blocking_pool(), reply,
      []() -> std::expected<void, commands::VerifyError> { throw std::runtime_error("x"); },
      commands::VerifyError{"unknown", "Validering blev afbrudt. Prøv igen."});
  EXPECT_EQ(reply->wait()->json,
            R"({"kind":"unknown","message":"Validering blev afbrudt. Prøv igen."})");
}

}  // namespace
}  // namespace vokari::test
