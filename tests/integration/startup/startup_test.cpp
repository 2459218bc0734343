// Start-up on the fake platform: the order of effects, what shows, and the
// settings that start-up reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "audio/recorder.h"
#include "core/threads.h"
#include "db/db.h"
#include "db/secret.h"
#include "fake/fake_platform.h"
#include "state/app.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vokari {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

// One start of the program. The threads set-up starts (reminder scheduler,
// audio thread) hold the application for the whole run, so each start is
// kept until the process ends.
struct Start {
  fake::FakePlatform platform;
  test::TempDir dir;
  // Declared after platform, so the App is built from a platform that already exists, since
  // members are built in declaration order.
  App app{platform};

  fake::FakeShell& shell() { return platform.shell_; }
  // new_start hands this same path to the shell as its data folder, so seeded rows are the ones
  // set-up reads.
  std::filesystem::path data() { return dir.path() / "data"; }

  // Writes settings (and the key) into the database before the program starts.
  void seed(const std::vector<std::pair<std::string, std::string>>& settings,
            const std::string& key = "") {
    // Opens the database in the folder set-up will use, before set-up runs.
    auto conn = db::open_in(data());
    ASSERT_TRUE(conn) << conn.error().chain();
    for (const auto& [k, v] : settings) ASSERT_TRUE(db::set_setting(*conn, k, v));
    // An empty key stores no key, which leaves a first start.
    if (!key.empty()) {
      ASSERT_TRUE(secret::set_key(*conn, key));
    }
  }
  void seed_reminder(const std::string& text, const std::string& remind_at) {
    auto conn = db::open_in(data());
    ASSERT_TRUE(conn) << conn.error().chain();
    ASSERT_TRUE(db::insert_reminder(*conn, text, remind_at));
  }

  Result<void> run_setup() {
    Result<void> result;
    // Set-up runs on the fake main thread, and the test waits for it to finish.
    shell().main.run_sync([&] { result = run::setup(app); });
    // What set-up's short threads hand to the main thread (the key monitor).
    EXPECT_TRUE(threads::wait_idle(5s));
    // Runs whatever was queued for the main thread once the short threads are idle, so its effects
    // show before the result is returned.
    shell().main.drain();
    return result;
  }
};

// Each start gets two microphones with id 1 as the default. Without the data folder the shell has
// no data_dir, and set-up then fails before anything shows.
Start& new_start(bool with_data_dir = true) {
  // Never destroyed: their threads run until the process ends.
  static auto* starts = new std::vector<std::unique_ptr<Start>>;
  auto& s = *starts->emplace_back(std::make_unique<Start>());
  s.platform.audio_.set_devices({{.name = "Fake Mic", .id = 1}, {.name = "USB Mic", .id = 2}});
  s.platform.audio_.set_default(1);
  if (with_data_dir) s.shell().data_dir = s.data();
  return s;
}

// True as soon as any of the four windows has recorded an operation.
bool any_window_op(Start& s) {
  for (const char* label : {"main", "indicator", "ask", "reminder"}) {
    if (!s.shell().win(label).ops().empty()) return true;
  }
  return false;
}

TEST(Startup, FirstStartCreatesTheDatabaseAndShowsTheFocusedSettingsWindow) {
  Start& s = new_start();
  ASSERT_TRUE(s.run_setup());
  EXPECT_TRUE(std::filesystem::exists(s.data() / "vokari.sqlite"));
  // With no stored key, the main window gets its sidebar and is then shown and focused, in that
  // order.
  EXPECT_EQ(s.shell().win("main").ops(), (Ops{"sidebar", "show", "focus"}));
  for (const char* overlay : {"indicator", "ask", "reminder"}) {
    EXPECT_TRUE(s.shell().win(overlay).ops().empty()) << overlay;
  }
  ASSERT_NE(s.shell().status_item, nullptr);
  // Set-up asks for microphone access exactly once.
  EXPECT_EQ(s.platform.audio_.mic_access_requests.load(), 1);
  EXPECT_EQ(*s.app.state().mics.lock(), (std::vector<std::string>{"Fake Mic", "USB Mic"}));
  // The key monitor and the final menu refresh run on the main thread.
  EXPECT_TRUE(s.platform.keys_.installed.load());
  std::lock_guard lock(s.shell().status_item->mutex);
  EXPECT_GE(s.shell().status_item->menu_sets, 1);
  EXPECT_EQ(s.shell().status_item->tooltip, "Vokari — Klar");
}

// The threads that start-up leaves running for good, each seen doing its
// first piece of work once its first wait is over. Every other wait of the
// program's background threads lasts for ever.
TEST(Startup, StartsTheBackgroundThreads) {
  // first_wait is the one sleep length allowed to end. arrange seeds what the thread acts on, and
  // worked says whether that thread has acted.
  struct Thread {
    const char* name;
    std::chrono::milliseconds first_wait;
    std::function<void(Start&)> arrange;
    std::function<bool(Start&)> worked;
  };
  const std::vector<Thread> threads = {
      {"reminder scheduler", 20s,
       [](Start& s) { s.seed_reminder("ring til mor", "2001-02-03 09:00:00"); },
       [](Start& s) {
         auto shown = s.shell().events_named("reminder:update");
         // The reminder is due in the past, so the first pass of the scheduler shows it; the
         // payload is compared as the exact JSON text.
         return !shown.empty() && shown[0].payload == R"({"text":"ring til mor"})";
       }},
  };
  for (const auto& t : threads) {
    SCOPED_TRACE(t.name);
    Start& s = new_start();
    t.arrange(s);
    auto first = std::make_shared<std::atomic<bool>>(true);
    // Returning true lets a sleep end. Only the first sleep of exactly first_wait ends, because
    // exchange turns the flag off for every later call. The flag is held by shared_ptr so the
    // sleeper keeps its own copy.
    s.platform.sleeper_.on_sleep = [first, wait = t.first_wait](std::chrono::milliseconds d) {
      return d == wait && first->exchange(false);
    };
    ASSERT_TRUE(s.run_setup());
    EXPECT_TRUE(test::eventually([&] { return t.worked(s); }))
        << "no thread waited " << t.first_wait.count() << " ms and then worked";
  }
}

TEST(Startup, StoredKeyShowsNoWindowButTheSidebarIsReady) {
  Start& s = new_start();
  s.seed({}, "sk-test-123");
  ASSERT_TRUE(s.run_setup());
  // A stored key skips showing and focusing the window; only the sidebar is set up.
  EXPECT_EQ(s.shell().win("main").ops(), (Ops{"sidebar"}));
  EXPECT_NE(s.shell().status_item, nullptr);
}

TEST(Startup, PushToTalkKeyIsRightOptionOnlyForTheExactWord) {
  // The match is exact: a different case or a trailing space does not count.
  const std::pair<const char*, bool> cases[] = {
      {"right_option", true}, {"fn", false}, {"Right_Option", false},
      {"right_option ", false}, {"", false},
  };
  for (const auto& [value, right] : cases) {
    SCOPED_TRACE(value);
    Start& s = new_start();
    s.seed({{"ptt_key", value}});
    ASSERT_TRUE(s.run_setup());
    EXPECT_EQ(s.app.state().ptt_right_option.load(), right);
  }
}

TEST(Startup, LoginItemIsRegisteredOnlyForTheExactTrue) {
  // The number of login-item registrations expected for each stored value; only the exact "true"
  // gives one.
  const std::pair<const char*, int> cases[] = {{"true", 1}, {"TRUE", 0}, {"1", 0}, {"false", 0}};
  for (const auto& [value, calls] : cases) {
    SCOPED_TRACE(value);
    Start& s = new_start();
    s.seed({{"autostart", value}});
    ASSERT_TRUE(s.run_setup());
    EXPECT_EQ(s.platform.login_.calls.load(), calls);
    // The menu's entry, by which the user starts the program again, whatever the login item.
    EXPECT_EQ(s.platform.menu_entry_.installs.load(), 1);
    if (calls == 1) {
      EXPECT_TRUE(s.platform.login_.enabled.load());
    }
  }
}

TEST(Startup, FailingLoginItemDoesNotStopTheStart) {
  Start& s = new_start();
  s.seed({{"autostart", "true"}});
  // Makes the login-item call fail with this text; set-up must still succeed.
  s.platform.login_.fail_with = "no autostart folder";
  ASSERT_TRUE(s.run_setup());
  EXPECT_EQ(s.platform.login_.calls.load(), 1);
  EXPECT_EQ(s.shell().win("main").ops(), (Ops{"sidebar", "show", "focus"}));
}

TEST(Startup, FailingMenuEntryIsSaidAndDoesNotStopTheStart) {
  Start& s = new_start();
  s.platform.menu_entry_.fail_with = "kunne ikke lægge Vokari i programmenuen";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(s.run_setup());
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The failure is written to stderr, with "Vokari: " in front and a newline at the end.
  EXPECT_NE(said.find("Vokari: kunne ikke lægge Vokari i programmenuen\n"), std::string::npos)
      << said;
  EXPECT_EQ(s.shell().win("main").ops(), (Ops{"sidebar", "show", "focus"}));
}

TEST(Startup, RecorderOpensTheStoredMicrophoneOrTheSystemDefault) {
  // A stored name opens that device. An empty one falls back to the default, id 1, "Fake Mic".
  const std::pair<const char*, const char*> cases[] = {
      {"USB Mic", "USB Mic"}, {"", "Fake Mic"}};
  for (const auto& [mic_id, opened] : cases) {
    SCOPED_TRACE(mic_id);
    Start& s = new_start();
    s.seed({{"mic_id", mic_id}});
    ASSERT_TRUE(s.run_setup());
    s.app.state().recorder->send({audio::AudioCmd::Kind::Start, std::nullopt});
    // Polls for at most 500 × 10 ms = 5 s for the audio thread to open a stream.
    for (int i = 0; i < 500 && s.platform.audio_.streams_open.load() == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(s.platform.audio_.streams_open.load(), 1);
    EXPECT_EQ(s.platform.audio_.last_stream_device(), opened);
    // Stops the take so the stream closes before the next case.
    s.app.state().recorder->send({audio::AudioCmd::Kind::Stop, std::nullopt});
  }
}

TEST(Startup, SetupStartsTheAutomaticUpdateThread) {
  Start& s = new_start();
  s.seed({}, "sk-test-123");
  // The first wait ends at once; the one before the next day's check holds for ever.
  s.platform.sleeper_.on_sleep = [](std::chrono::milliseconds d) { return d == 10s; };
  ASSERT_TRUE(s.run_setup());
  ASSERT_TRUE(test::eventually([&] { return s.platform.updater_.checks.load() == 1; }));
  std::vector<std::chrono::milliseconds> update_sleeps;
  // Other background threads also sleep, so only the two update waits are picked out, and the
  // check polls until both are recorded.
  ASSERT_TRUE(test::eventually([&] {
    update_sleeps.clear();
    for (auto d : s.platform.sleeper_.slept()) {
      if (d == 10s || d == 86400s) update_sleeps.push_back(d);
    }
    return update_sleeps.size() == 2;
  }));
  EXPECT_EQ(update_sleeps, (std::vector<std::chrono::milliseconds>{10s, 86400s}));
  EXPECT_EQ(s.platform.updater_.builds.load(), 1);
}

TEST(Startup, MissingDataFolderEndsSetupBeforeAnythingShows) {
  // No data folder is given to the shell.
  Start& s = new_start(/*with_data_dir=*/false);
  auto result = s.run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "kunne ikke finde app-data-mappe");
  // Only one error level is reported, with no cause chained under it.
  EXPECT_EQ(result.error().cause(), nullptr) << "only the outermost message is reported";
  EXPECT_EQ(s.app.try_state(), nullptr);
  EXPECT_EQ(s.shell().status_item, nullptr);
  EXPECT_FALSE(any_window_op(s));
  EXPECT_EQ(s.platform.audio_.mic_access_requests.load(), 0);
}

// Creating the status item fails after the microphone request. The login item, menu entry, key
// monitor, windows and updater all come later and must not run.
TEST(Startup, FailingStatusItemEndsSetupAfterTheEarlierStepsOnly) {
  Start& s = new_start();
  s.seed({{"autostart", "true"}});
  s.shell().fail_status_item = true;
  auto result = s.run_setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "status item could not be created");
  EXPECT_EQ(s.platform.audio_.mic_access_requests.load(), 1);
  EXPECT_EQ(s.platform.login_.calls.load(), 0);
  EXPECT_EQ(s.platform.menu_entry_.installs.load(), 0);
  EXPECT_FALSE(s.platform.keys_.installed.load());
  EXPECT_FALSE(any_window_op(s));
  EXPECT_EQ(s.platform.updater_.builds.load(), 0);
  // No thread slept, so no background thread was started.
  EXPECT_TRUE(s.platform.sleeper_.slept().empty());
}

TEST(Startup, ClosingAWindowHidesItAndCancelsSoNoWindowIsDestroyed) {
  Start& s = new_start();
  s.seed({}, "sk-test-123");
  ASSERT_TRUE(s.run_setup());
  using platform::WindowEvent;
  struct Case {
    const char* label;
    Ops ops;
  };
  // The overlays close as their own close does; the indicator stays
  // click-through until the next take shows it.
  for (const Case& c : {Case{"main", {"hide"}}, Case{"ask", {"hide"}},
                        Case{"reminder", {"hide"}},
                        Case{"indicator", {"hide", "ignore_cursor=1"}}}) {
    SCOPED_TRACE(c.label);
    // Clears earlier operations so only this close's operations are compared.
    s.shell().win(c.label).clear_ops();
    // True means the program handled the event itself.
    EXPECT_TRUE(run::on_window_event(s.app, c.label, WindowEvent::CloseRequested));
    EXPECT_EQ(s.shell().win(c.label).ops(), c.ops);
  }
  // Other events, and labels that name no window, are the shell's.
  for (const char* label : {"main", "indicator", "ask", "reminder"}) s.shell().win(label).clear_ops();
  EXPECT_FALSE(run::on_window_event(s.app, "main", WindowEvent::Focused));
  EXPECT_FALSE(run::on_window_event(s.app, "ask", WindowEvent::Unfocused));
  // Labels match case-sensitively, so "Main" names no window.
  EXPECT_FALSE(run::on_window_event(s.app, "Main", WindowEvent::CloseRequested));
  EXPECT_FALSE(any_window_op(s));
}

}  // namespace
}  // namespace vokari
