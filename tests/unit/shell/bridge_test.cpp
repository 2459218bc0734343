/*
 * Tests the page bridge. parse_page_call turns a JSON message from a page into a command name and
 * an argument object. ok_envelope and err_envelope wrap a value that is already serialised.
 * EnvelopeReply hands exactly one envelope to its sink, even when it is dropped or answered from
 * several threads at once. check_shell_permission decides, per window label, which shell
 * operations a page may call under the manifest from app::build_manifest.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/manifest.h"
#include "platform/linux/bridge.h"

namespace vokari::platform {
namespace {

TEST(PageCall, TakesTheCommandAndAnObjectOfArguments) {
  struct Case {
    const char* message;
    const char* command;
    json args;
  };
  // The args field is kept only when it is an object. A missing, null, array or string value comes
  // back as an empty object, so every case expects a json object for args.
  const Case cases[] = {
      {R"({"cmd":"update_setting","args":{"key":"language","value":"da"}})", "update_setting",
       {{"key", "language"}, {"value", "da"}}},
      {R"({"cmd":"get_settings"})", "get_settings", json::object()},
      {R"({"cmd":"get_settings","args":null})", "get_settings", json::object()},
      {R"({"cmd":"get_settings","args":[1,2]})", "get_settings", json::object()},
      {R"({"cmd":"get_settings","args":"x"})", "get_settings", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = parse_page_call(c.message);
    ASSERT_TRUE(call) << call.error().message();
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args, c.args);
  }
}

TEST(PageCall, RefusesMessagesWithoutACommandName) {
  for (const char* message : {R"({"args":{}})", R"({"cmd":5})", R"({"cmd":null})", "[\"cmd\"]",
                              "\"get_settings\"", "{not json", ""}) {
    // Every message here lacks a string "cmd" in a top-level object: it is absent, a number or
    // null, the top level is an array or a string, or the input is malformed or empty. Each must
    // give an error rather than a call.
    EXPECT_FALSE(parse_page_call(message)) << message;
  }
}

TEST(Envelope, CarriesTheSerialisedValueUnchanged) {
  // Typed records keep their field order through the envelope.
  EXPECT_EQ(ok_envelope(R"({"total_dkk":1.5,"today_dkk":0.0,"count":3})"),
            R"({"ok":{"total_dkk":1.5,"today_dkk":0.0,"count":3}})");
  // The envelope splices the text in as given, so "null" is carried through as JSON null.
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  // Empty serialised text produces the same envelope as "null", so the page never receives an ok
  // field with no value.
  EXPECT_EQ(ok_envelope(""), R"({"ok":null})");
  EXPECT_EQ(err_envelope(R"({"kind":"auth","message":"forkert nøgle"})"),
            R"({"err":{"kind":"auth","message":"forkert nøgle"}})");
  // not_found_error yields serialised JSON that err_envelope embeds. Parsing the result and
  // comparing it as json keeps the check independent of spacing.
  json err = json::parse(err_envelope(not_found_error("get_setting")));
  EXPECT_EQ(err, json({{"err", "Command get_setting not found"}}));
}

// Collects every envelope a reply sends. The mutex is needed because the race test calls the sink
// from eight threads. fn captures this, so the Sink must outlive each reply holding the returned
// function.
struct Sink {
  std::mutex mutex;
  std::vector<std::string> envelopes;
  EnvelopeReply::Sink fn() {
    return [this](std::string e) {
      std::lock_guard lock(mutex);
      envelopes.push_back(std::move(e));
    };
  }
};

TEST(EnvelopeReply, AnswersExactlyOnce) {
  Sink sink;
  {
    // Only the first answer is delivered. The later reject and resolve are dropped. Destroying the
    // reply at the end of the block adds no envelope, because it was already answered.
    auto reply = std::make_shared<EnvelopeReply>("get_settings", sink.fn());
    reply->resolve(R"({"a":"1"})");
    reply->reject(R"("for sent")");
    reply->resolve("null");
  }
  EXPECT_EQ(sink.envelopes, std::vector<std::string>{R"({"ok":{"a":"1"}})"});
}

// Destroying a reply that never answered sends an err envelope naming the command, so the page's
// call still completes.
TEST(EnvelopeReply, DroppedUnansweredRejectsRatherThanLeavingThePageWaiting) {
  Sink sink;
  { auto reply = std::make_shared<EnvelopeReply>("transcribe_file", sink.fn()); }
  ASSERT_EQ(sink.envelopes.size(), 1u);
  EXPECT_EQ(json::parse(sink.envelopes[0]),
            json({{"err", "Command transcribe_file ended without an answer"}}));
}

TEST(EnvelopeReply, RacingAnswersFromManyThreadsDeliverOne) {
  Sink sink;
  {
    // Each thread holds its own copy of the shared_ptr, so the reply is destroyed only after all
    // threads have joined and the block ends. Exactly one of the eight resolves may reach the
    // sink, and which one is not checked.
    auto reply = std::make_shared<EnvelopeReply>("check_update", sink.fn());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([reply, i] { reply->resolve(std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(sink.envelopes.size(), 1u);
}

// The last argument is true in every case, meaning the page is the program's own. The "elsewhere"
// label has no capability, so even an operation every listed window holds is refused for it.
TEST(ShellPermissions, EachWindowGetsOnlyItsOwnExtraOperations) {
  const AppConfig config = app::build_manifest();
  struct Case {
    const char* window;
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:dialog|open", true},
      {"indicator", "plugin:dialog|open", false},
      {"ask", "plugin:dialog|open", false},
      {"reminder", "plugin:dialog|open", false},
      {"ask", "plugin:window|start_dragging", true},
      {"main", "plugin:window|start_dragging", false},
      {"reminder", "plugin:window|start_dragging", false},
      {"indicator", "plugin:window|outer_size", true},
      {"reminder", "plugin:event|listen", true},
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|set_position", false},
      {"main", "plugin:updater|check", false},
      {"main", "plugin:process|exit", false},
      {"elsewhere", "plugin:event|listen", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.op);
    // A permitted operation yields a value; a refusal yields an error, so has_value() is the allow
    // decision.
    EXPECT_EQ(check_shell_permission(config, c.window, c.op, true).has_value(), c.allowed);
  }
}

TEST(ShellPermissions, RefusalNamesTheMissingPermission) {
  const AppConfig config = app::build_manifest();
  auto refused = check_shell_permission(config, "indicator", "plugin:dialog|open", true);
  ASSERT_FALSE(refused);
  // The message names the operation, then the window label in backticks, then the missing
  // permission, which is the operation without its "plugin:" prefix.
  EXPECT_EQ(refused.error().message(),
            "plugin:dialog|open not allowed for window `indicator`: missing permission "
            "`dialog|open`");
  // Pages that are not the program's own are granted nothing.
  EXPECT_FALSE(check_shell_permission(config, "main", "plugin:dialog|open", false));
}

}  // namespace
}  // namespace vokari::platform
