// Many calls with random names and arguments from several threads, each
// dispatched on the main thread as the shell does: every call is answered
// exactly once, nothing crashes and the database stays sound.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "fixture.h"
#include "recorder/lifecycle.h"

namespace vokari::test {
namespace {

// Names the dispatcher should know. name() picks one of these 92 times in 100, so nearly every
// call reaches a real handler and not the not-found path.
const std::vector<std::string> kCommands = {
    "get_settings", "update_setting", "set_ptt_key", "set_autostart", "set_microphone",
    "ensure_mic", "list_microphones", "has_api_key", "clear_api_key", "get_usage_summary",
    "reset_usage", "accessibility_ok", "wayland_session", "tray_available", "quit_app",
    "open_microphone_settings",
    "open_accessibility_settings",
    "open_url", "app_version", "list_modes", "set_active_mode", "create_mode", "update_mode",
    "delete_mode", "list_vocab", "add_vocab", "delete_vocab", "import_vocab", "list_snippets",
    "add_snippet", "delete_snippet", "get_recent_history", "delete_history", "clear_history",
    "list_reminders", "delete_reminder", "trigger_ask", "stop_ask", "get_ask_state",
    "hide_ask_panel", "trigger_reminder", "get_reminder_state", "hide_reminder",
    "connect_api_key", "transcribe_file", "reprocess_history", "check_update", "install_update"};

// Near misses of real names: wrong case, a trailing blank, an extra or missing letter, and the
// empty text. The dispatch lambda must answer each with a reject.
const std::vector<std::string> kUnknown = {"get_setting", "check_updates", "Install_update", "",
                                           "GET_SETTINGS", "quit", "list_modes "};

enum class Type { Text, Int, Bool, Items };
// The argument names the handlers read, with the type args() usually gives each one. In 15 of 100
// kept keys the value comes from any() instead, so handlers also meet numbers where they expect
// text, and so on.
const std::map<std::string, Type> kKeys = {
    {"id", Type::Int},           {"limit", Type::Int},         {"modeId", Type::Int},
    {"enabled", Type::Bool},     {"items", Type::Items},       {"key", Type::Text},
    {"value", Type::Text},       {"device", Type::Text},       {"name", Type::Text},
    {"description", Type::Text}, {"term", Type::Text},         {"replacement", Type::Text},
    {"trigger", Type::Text},     {"expansion", Type::Text},    {"url", Type::Text},
    {"path", Type::Text},        {"systemPrompt", Type::Text}, {"llmModel", Type::Text}};

// Each caller thread builds its own Random, so the generator is never shared between threads. The
// seed is fixed per thread, so a failing run repeats the same calls.
class Random {
 public:
  Random(uint32_t seed, std::vector<std::string> paths) : gen_(seed), paths_(std::move(paths)) {}

  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(gen_) < p; }
  // Uniform over 0 through n - 1. Every caller passes n of at least 1, for example through pick on
  // a non-empty table.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  // Many of the sample texts are real setting names and values, so update_setting and set_ptt_key
  // sometimes store meaningful data. Others are the empty text, blanks, control characters or a
  // 300-character run.
  std::string text() {
    // Never an https link or a localhost address: base_url must stay where
    // nothing answers, so no request leaves this machine.
    static const std::vector<std::string> texts = {
        "", " ", "a", "Kat", "  trimmes  ", "æøå ÆØÅ", "right_option", "fn", "true", "false",
        "5", "-1", "base_url", "language", "active_mode", "mic_id", "ptt_key", "autostart",
        "clean_enabled", "sound_feedback", "http://example.test", "ftp://x", "mailto:a@b",
        "Fake Mic", "open:odd", "line\nbreak", "\t", "'; DROP TABLE vocab; --", "\xff\xfe",
        "emoji 🎤", std::string(300, 'x'), "%s%n", "null"};
    // About 15 in 100 texts are one of the test's paths: an existing file, a directory, or a path
    // that does not exist.
    if (chance(0.15)) return pick(paths_);
    return pick(texts);
  }

  json integer() {
    // The two extremes are there for handlers that do arithmetic on an id or a limit.
    static const std::vector<int64_t> ints = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, -1, 100,
                                              INT64_MAX, INT64_MIN};
    return pick(ints);
  }

  json any(int depth = 0) {
    // Below depth 2 all nine cases can occur; from depth 2 on only the seven scalars can.
    // Containers therefore nest at most two deep, and each holds 0 to 3 entries because below(4)
    // gives 0..3.
    switch (below(depth > 1 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return chance(0.5);
      case 2: return integer();
      // Unsigned values just under the top of uint64, above any int64, so a handler reading an
      // int64 cannot hold them.
      case 3: return json(static_cast<uint64_t>(UINT64_MAX - below(3)));
      case 4: return chance(0.5) ? json(2.5) : json::parse("1e3");
      case 5: return text();
      // A digit sent as text, such as "7", for handlers that expect a number.
      case 6: return json(std::to_string(below(10)));
      case 7: {
        json a = json::array();
        for (size_t i = below(4); i > 0; --i) a.push_back(any(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (size_t i = below(4); i > 0; --i) o[text()] = any(depth + 1);
        return o;
      }
    }
  }

  // Candidate entries for the items list. One case in five is a plain term/replacement object. The
  // others are a two-text array, an object with an extra key, or (two cases in five) any value at
  // all.
  json item() {
    switch (below(5)) {
      case 0: return {{"term", text()}, {"replacement", text()}};
      case 1: return json::array({text(), text()});
      case 2: return {{"term", text()}, {"replacement", text()}, {"extra", any(1)}};
      default: return any(1);
    }
  }

  json typed(Type type) {
    switch (type) {
      case Type::Text: return text();
      case Type::Int: return integer();
      case Type::Bool: return chance(0.5);
      case Type::Items: {
        json items = json::array();
        // Up to four entries. 85 in 100 are item() shapes, and the rest are arbitrary values.
        for (size_t i = below(5); i > 0; --i) items.push_back(chance(0.85) ? item() : any(1));
        return items;
      }
    }
    return nullptr;
  }

  json args() {
    // In 3 of 100 calls the arguments are not an object at all.
    if (chance(0.03)) return any();  // not even an object
    json o = json::object();
    for (const auto& [key, type] : kKeys) {
      // Each of the 18 keys is left out 30 times in 100, so a call carries about 12.6 keys on
      // average.
      if (chance(0.3)) continue;
      o[key] = chance(0.85) ? typed(type) : any();
    }
    return o;
  }

  std::string name() { return chance(0.92) ? pick(kCommands) : pick(kUnknown); }

 private:
  std::mt19937 gen_;
  std::vector<std::string> paths_;
};

TEST_F(CommandsTest, RandomCallsFromManyThreadsAreEachAnsweredOnce) {
  constexpr int kThreads = 4;
  // 4 × 2500 = 10000 calls in all. The count check at the end expects this number.
  constexpr int kCallsPerThread = 2500;

  const auto audio = t.dir.path() / "tale.wav";
  // A few bytes only, not a full audio file, so handlers that read it get a file that exists but
  // holds no real audio.
  std::ofstream(audio, std::ios::binary) << "RIFF....WAVE";
  std::filesystem::create_directories(t.dir.path() / "mappe");
  const std::vector<std::string> paths = {audio.string(), (t.dir.path() / "mappe").string(),
                                          (t.dir.path() / "mangler.mp3").string()};
  {
    // Rows that delete_history, reprocess_history and delete_reminder can find for small random
    // ids. The block ends, and so releases the database lock, before any caller thread starts.
    auto db = t.state().db.lock();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db::insert_history(*db, "rå", "ren", 1).has_value());
    ASSERT_TRUE(db::insert_reminder(*db, "senere", "2099-01-01 00:00:00").has_value());
  }

  // One vector per thread. Each thread pushes only to its own, so no lock is needed, and they are
  // read only after join.
  std::vector<std::vector<std::shared_ptr<FakeReply>>> replies(kThreads);
  std::vector<std::thread> callers;
  for (int n = 0; n < kThreads; ++n) {
    // n is captured by value because the loop variable changes while the thread runs.
    callers.emplace_back([&, n] {
      Random random(1234u + static_cast<uint32_t>(n), paths);
      for (int i = 0; i < kCallsPerThread; ++i) {
        auto reply = std::make_shared<FakeReply>();
        replies[n].push_back(reply);
        platform::Invocation call{random.name(), random.args(), "main", reply};
        // The call is moved into the lambda and then into invoke_handler, so the name and the
        // reply are copied out first. After the move they can no longer be read from call.
        auto dispatch = [this, call = std::move(call)]() mutable {
          const std::string name = call.command;
          auto reply = call.reply;
          // What the shell does with a name the program does not know.
          if (!run::invoke_handler(t.app, std::move(call))) {
            // The reject text is sent as a JSON string, just as handlers answer.
            reply->reject(dump(json("Command " + name + " not found")));
          }
        };
        // Now and then wait for the main thread, so the queue stays short.
        if (i % 16 == 0) {
          t.on_main(dispatch);
        } else {
          // post returns at once. Only every sixteenth call waits for the main thread.
          t.shell().main.post(std::move(dispatch));
        }
      }
    });
  }
  // After join every call has been queued, but handlers that hand off to background jobs may still
  // be running.
  for (auto& c : callers) c.join();

  for (auto& per_thread : replies) {
    // A call that is never answered shows up here as a timeout after 60 seconds.
    for (auto& reply : per_thread) ASSERT_TRUE(reply->wait(std::chrono::seconds(60)).has_value());
  }
  t.on_main([&] {
    // Random calls may have left a take running. Ending it on the main thread lets settle()
    // finish.
    if (t.state().recording.load()) recorder::end(t.app);
  });
  t.settle();
  size_t total = 0;
  for (auto& per_thread : replies) {
    for (auto& reply : per_thread) {
      // A handler that answered twice would show 2 here, and one that never answered would show 0.
      EXPECT_EQ(reply->answers(), 1);
      ++total;
    }
  }
  EXPECT_EQ(total, size_t{kThreads * kCallsPerThread});

  auto db = t.state().db.lock();
  // The integrity check returns a single row that reads "ok" when the database passes.
  auto check = db->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.has_value());
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->text(0).value_or(""), "ok");
  auto builtin = db->prepare("SELECT COUNT(*) FROM modes WHERE is_builtin = 1");
  ASSERT_TRUE(builtin.has_value() && builtin->step().value_or(false));
  // The random delete_mode and update_mode calls, with whatever ids they got, must still leave all
  // four built-in modes in place.
  EXPECT_EQ(builtin->integer(0).value_or(-1), 4);
}

}  // namespace
}  // namespace vokari::test
