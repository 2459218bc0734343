#include "ptt/ptt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <chrono>
#include <string>
#include <thread>

#include "platform/session.h"
#include "recorder/lifecycle.h"
#include "support/test_app.h"
#include "support/eventually.h"

namespace vokari {
namespace {

using namespace std::chrono_literals;

using test::eventually;

class PttTest : public ::testing::Test {
 protected:
  fake::FakeKeyMonitor& keys() { return t.platform.keys_; }
  // Sends one key event through the installed monitor, on the main thread.
  void key(uint32_t keycode, bool pressed) {
    t.on_main([&] { keys().handler(keycode, pressed); });
  }
  void install() {
    ::testing::internal::CaptureStderr();
    t.on_main([&] { ptt::install_monitor(t.app); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vokari: push-to-talk aktiv (XInput2)\n");
    ASSERT_TRUE(keys().installed);
  }
  bool recording() { return t.state().recording.load(); }
  uint64_t takes() { return t.state().take_counter.load(); }
  void TearDown() override {
    if (recording()) t.on_main([&] { recorder::end(t.app); });
  }

  test::TestApp t;
};

TEST_F(PttTest, StartPromptsOnceAndInstallsOnTheMainThread) {
  keys().trusted = true;
  ptt::start(t.app);
  ASSERT_TRUE(eventually([&] { return keys().installed.load(); }));
  EXPECT_EQ(keys().prompts, 1);
}

// Under Wayland the key is heard, and pastes land, only in X11 applications:
// the line at start says so, and what to do; the monitor is installed all
// the same.
TEST_F(PttTest, TheLineAtStartNamesAWaylandSession) {
  struct Case {
    bool wayland;
    const char* line;
  };
  const Case cases[] = {
      {false, "Vokari: push-to-talk aktiv (XInput2)\n"},
      {true,
       "Vokari: push-to-talk aktiv (XInput2 under Wayland): virker kun, mens et X11-program har "
       "fokus; log ind i en X11-session for at bruge Vokari i alle programmer\n"},
  };
  for (const Case& c : cases) {
    keys().wayland = c.wayland;
    keys().installed = false;
    ::testing::internal::CaptureStderr();
    t.on_main([&] { ptt::install_monitor(t.app); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(keys().installed);
  }
}

TEST(WaylandSession, IsToldByTheSessionTypeOrAWaylandDisplay) {
  struct Case {
    std::optional<std::string_view> session_type;
    std::optional<std::string_view> wayland_display;
    bool wayland;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"x11", std::nullopt, false},
      {"tty", "", false},                  {"wayland", std::nullopt, true},
      {"wayland", "", true},               {std::nullopt, "wayland-0", true},
      {"x11", "wayland-1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::is_wayland_session(c.session_type, c.wayland_display), c.wayland)
        << c.session_type.value_or("unset") << " " << c.wayland_display.value_or("unset");
  }
}

TEST_F(PttTest, WaitsForTrustPollingWithoutPrompt) {
  keys().trusted = false;
  ptt::start(t.app);
  // The first question comes at once, the next after 2 s.
  ASSERT_TRUE(eventually([&] { return keys().queries >= 3; }));
  EXPECT_FALSE(keys().installed);
  keys().trusted = true;
  ASSERT_TRUE(eventually([&] { return keys().installed.load(); }));
  EXPECT_EQ(keys().prompts, 1);
}

TEST_F(PttTest, AShellRefusingTheMainThreadLeavesNoMonitor) {
  t.shell().refuse_main = true;
  ptt::start(t.app);
  t.settle();
  EXPECT_FALSE(keys().installed);
}

TEST_F(PttTest, TheChosenKeyStartsAndEndsADictation) {
  install();
  struct Case {
    bool right_option;
    uint32_t keycode;
    bool starts;
  };
  const Case cases[] = {
      {false, ptt::kFnKeycode, true},
      {false, ptt::kRightOptionKeycode, false},
      {true, ptt::kRightOptionKeycode, true},
      {true, ptt::kFnKeycode, false},
      {false, 50, false},  // left Shift
      {true, 64, false},   // left Alt
  };
  for (const auto& c : cases) {
    t.state().ptt_right_option = c.right_option;
    // Only the chosen key is kept from reading as a lone tap: with the Fn
    // choice, a lone right Alt opens a menu bar as ever.
    EXPECT_EQ(keys().untappable(c.keycode), c.starts) << c.keycode;
    const uint64_t before = takes();
    key(c.keycode, true);
    EXPECT_EQ(recording(), c.starts) << c.keycode;
    EXPECT_EQ(takes(), before + (c.starts ? 1 : 0)) << c.keycode;
    if (c.starts) {
      EXPECT_EQ(t.state().intent.load(), 0) << c.keycode;
    }
    key(c.keycode, false);
    EXPECT_FALSE(recording()) << c.keycode;
    t.settle();
  }
}

TEST_F(PttTest, ARepeatedPressOfAHeldKeyChangesNothing) {
  install();
  key(ptt::kFnKeycode, true);
  ASSERT_TRUE(recording());
  // The take ends elsewhere (the window, the watchdog) while the key is held.
  t.on_main([&] { recorder::end(t.app); });
  key(ptt::kFnKeycode, true);
  EXPECT_FALSE(recording());
  EXPECT_EQ(takes(), 1u);
  // Released and pressed again: a new take.
  key(ptt::kFnKeycode, false);
  key(ptt::kFnKeycode, true);
  EXPECT_TRUE(recording());
  EXPECT_EQ(takes(), 2u);
}

TEST_F(PttTest, OtherKeysWhileHeldAndAKeyChangeMidTake) {
  install();
  key(ptt::kFnKeycode, true);
  key(50, true);
  key(50, false);
  EXPECT_TRUE(recording());
  // Switching to right Option while Fn is held: Fn's release is ignored.
  t.state().ptt_right_option = true;
  key(ptt::kFnKeycode, false);
  EXPECT_TRUE(recording());
  key(ptt::kRightOptionKeycode, true);
  EXPECT_EQ(takes(), 1u);
  key(ptt::kRightOptionKeycode, false);
  EXPECT_FALSE(recording());
}

TEST_F(PttTest, AKeyDownDuringAQuestionTakeLeavesItAndTheReleaseEndsIt) {
  install();
  t.on_main([&] { recorder::begin(t.app, state::Intent::Ask); });
  key(ptt::kFnKeycode, true);
  EXPECT_EQ(t.state().intent.load(), 1);
  EXPECT_EQ(takes(), 1u);
  key(ptt::kFnKeycode, false);
  EXPECT_FALSE(recording());
}

}  // namespace
}  // namespace vokari
