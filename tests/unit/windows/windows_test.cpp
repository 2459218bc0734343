/*
 * Tests the placement and the show, hide and click-through operations of the indicator, ask and
 * reminder windows against a fake shell. Each fake window records its operations as strings such
 * as "position=x,y" and "show", so a test compares the exact sequence; the monitor, primary
 * monitor, size and fail_ops fields of a fake window set what the code under test reads. The ask
 * and reminder tests also check the stored state and the events sent, and what happens when a
 * window is missing.
 */
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace vokari {
namespace {

using platform::Monitor;
using platform::Size;
using Ops = std::vector<std::string>;

// Work area at (0, 25), 1440 by 875, scale factor 1.0, as the worked positions below use it.
const Monitor kMac{0, 25, 1440, 875, 1.0};

class WindowsTest : public ::testing::Test {
 protected:
  // Returns the fake window the shell holds under this label, so a test can set its geometry and
  // read its operations.
  fake::FakeWindow& win(const std::string& label) { return t.shell().win(label); }
  test::TestApp t;
};

struct IndicatorCase {
  std::string name;
  std::string position;
  Monitor monitor;
  std::optional<Size> size;
  // Only the first of the recorded operations; the rest of the sequence is the same for every
  // case.
  std::string expected;  // the position op
};

class IndicatorPlacement : public WindowsTest,
                           public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(IndicatorPlacement, PlacesThePill) {
  const auto& c = GetParam();
  auto& w = win("indicator");
  w.monitor = c.monitor;
  w.size = c.size;
  windows::show_indicator(t.app, c.position);
  // Order: position first, then click-through, every workspace, show and on top last.
  EXPECT_EQ(w.ops(), (Ops{c.expected, "ignore_cursor=1", "all_workspaces=1", "show", "on_top=1"}));
}

// With a 360 by 64 pill and a 12 px margin: bottom-center x = (1440 - 360) / 2 = 540, y = 25 + 875
// - 64 - 12 = 824; bottom-right x = 1440 - 360 - 12 = 1068; top-center y = 25 + 12 = 37. Any other
// text falls back to bottom-center. The offset monitor gives -1920 + (1920 - 360) / 2 = -1140, and
// an unreadable size places as 360 by 64.
INSTANTIATE_TEST_SUITE_P(
    Geometry, IndicatorPlacement,
    ::testing::Values(
        IndicatorCase{"BottomCenter", "bottom-center", kMac, Size{360, 64}, "position=540,824"},
        IndicatorCase{"BottomRight", "bottom-right", kMac, Size{360, 64}, "position=1068,824"},
        IndicatorCase{"TopCenter", "top-center", kMac, Size{360, 64}, "position=540,37"},
        // Only the exact texts choose a corner.
        IndicatorCase{"Empty", "", kMac, Size{360, 64}, "position=540,824"},
        IndicatorCase{"CaseDiffers", "Bottom-Right", kMac, Size{360, 64}, "position=540,824"},
        IndicatorCase{"LeadingSpace", " top-center", kMac, Size{360, 64}, "position=540,824"},
        // Margins: 12 x factor, truncated.
        IndicatorCase{"Factor2", "bottom-right", {0, 25, 1440, 875, 2.0}, Size{360, 64},
                      "position=1056,812"},
        IndicatorCase{"Factor1_5", "bottom-right", {0, 25, 1440, 875, 1.5}, Size{360, 64},
                      "position=1062,818"},
        IndicatorCase{"Factor1_25TopCenter", "top-center", {0, 25, 1440, 875, 1.25},
                      Size{360, 64}, "position=540,40"},
        // Signed halving truncates toward zero: -161 / 2 is -80.
        IndicatorCase{"WiderThanWorkArea", "bottom-center", kMac, Size{1601, 64},
                      "position=-80,824"},
        IndicatorCase{"OffsetMonitor", "top-center", {-1920, -100, 1920, 1080, 1.0},
                      Size{360, 64}, "position=-1140,-88"},
        IndicatorCase{"SizeUnreadable", "bottom-right", kMac, std::nullopt,
                      "position=1068,824"}),
    [](const auto& info) { return info.param.name; });

// With no monitor of its own the primary is used: x = 100 + (1000 - 360) / 2 = 420, y = 0 + 12 =
// 12.
TEST_F(WindowsTest, IndicatorFallsBackToThePrimaryMonitorThenStaysPut) {
  auto& w = win("indicator");
  w.monitor.reset();
  w.primary = Monitor{100, 0, 1000, 800, 1.0};
  windows::show_indicator(t.app, "top-center");
  EXPECT_EQ(w.ops().front(), "position=420,12");

  w.clear_ops();
  w.primary.reset();
  // With no monitor at all the position operation is left out and the window is only shown where
  // it was.
  windows::show_indicator(t.app, "top-center");
  EXPECT_EQ(w.ops(), (Ops{"ignore_cursor=1", "all_workspaces=1", "show", "on_top=1"}));
}

// A second show repeats the full sequence, and the window's flags end up all set.
TEST_F(WindowsTest, IndicatorShownTwiceStaysClickThroughOnTop) {
  auto& w = win("indicator");
  windows::show_indicator(t.app, "bottom-center");
  windows::show_indicator(t.app, "bottom-center");
  const Ops once{"position=540,824", "ignore_cursor=1", "all_workspaces=1", "show", "on_top=1"};
  Ops twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(w.ops(), twice);
  EXPECT_TRUE(w.ignore_cursor && w.all_workspaces && w.on_top && w.visible);
}

TEST_F(WindowsTest, FailingOperationsDoNotStopTheRest) {
  // Every operation of every window fails, yet each one is still tried: all five for the indicator
  // and the full sequences below.
  for (auto& [label, w] : t.shell().windows) w->fail_ops = true;
  windows::show_indicator(t.app, "bottom-center");
  windows::show_ask(t.app, "thinking", std::nullopt, std::nullopt, std::nullopt);
  windows::show_reminder(t.app, "Ring");
  EXPECT_EQ(win("indicator").ops().size(), 5u);
  // The ask panel needs no click-through or every workspace but takes focus; the reminder takes
  // every workspace but no click-through.
  EXPECT_EQ(win("ask").ops(), (Ops{"position=490,203", "show", "on_top=1", "focus"}));
  EXPECT_EQ(win("reminder").ops(), (Ops{"position=1046,39", "all_workspaces=1", "show", "on_top=1"}));
}

TEST_F(WindowsTest, HideAndClickable) {
  auto& w = win("indicator");
  windows::set_indicator_clickable(t.app, true);
  windows::hide_indicator(t.app);
  windows::set_indicator_clickable(t.app, false);
  windows::hide_ask(t.app);
  windows::hide_reminder(t.app);
  // Clickable true clears ignore_cursor and false sets it again; hide_ask and hide_reminder touch
  // only their own windows.
  EXPECT_EQ(w.ops(), (Ops{"ignore_cursor=0", "hide", "ignore_cursor=1", "ignore_cursor=1"}));
  EXPECT_EQ(win("ask").ops(), Ops{"hide"});
  EXPECT_EQ(win("reminder").ops(), Ops{"hide"});
}

TEST_F(WindowsTest, MissingWindowsAreSilentInHideAndIndicatorOps) {
  for (const char* label : {"indicator", "ask", "reminder"}) t.shell().remove_window(label);
  ::testing::internal::CaptureStderr();
  windows::show_indicator(t.app, "bottom-center");
  windows::hide_indicator(t.app);
  windows::set_indicator_clickable(t.app, true);
  windows::hide_ask(t.app);
  windows::hide_reminder(t.app);
  // No message on stderr and no event, unlike show_ask and show_reminder with a missing window.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(t.shell().events().empty());
}

TEST_F(WindowsTest, AskStateIsStoredSentToAskOnlyThenShown) {
  auto& w = win("ask");
  windows::show_ask(t.app, "answer", "Hvad er klokken?", "Den er 12.", std::nullopt);
  // Keys come in sorted order, and an absent error is written as null.
  const std::string payload =
      R"({"answer":"Den er 12.","error":null,"question":"Hvad er klokken?","state":"answer"})";
  EXPECT_EQ(dump(t.state().ask_state.get()), payload);
  // The event goes to the ask window only, with the same text as the stored state.
  auto events = t.shell().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "ask");
  EXPECT_EQ(events[0].event, "ask:update");
  EXPECT_EQ(events[0].payload, payload);
  // 25 + (875 - 340) / 3 = 203 beats 25 + 24.
  EXPECT_EQ(w.ops(), (Ops{"position=490,203", "show", "on_top=1", "focus"}));
}

TEST_F(WindowsTest, AskPanelGeometry) {
  struct Case {
    Monitor monitor;
    std::optional<Size> size;
    std::string expected;
  };
  // Low area: 25 + (380 - 340) / 3 = 38 loses to 25 + 24 = 49. An unreadable size places as 460 by
  // 320: 25 + (875 - 320) / 3 = 210.
  const Case cases[] = {
      {kMac, Size{460, 340}, "position=490,203"},
      // A low work area: the panel keeps 24 px below its top.
      {{0, 25, 1440, 380, 1.0}, Size{460, 340}, "position=490,49"},
      // 24 px regardless of the factor.
      {{0, 25, 1440, 380, 2.0}, Size{460, 340}, "position=490,49"},
      {kMac, std::nullopt, "position=490,210"},
      // Taller than the area: (300 - 400) / 3 truncates to -33, below the floor.
      {{0, 0, 1000, 300, 1.0}, Size{1100, 400}, "position=-50,24"},
  };
  auto& w = win("ask");
  for (const auto& c : cases) {
    w.clear_ops();
    w.monitor = c.monitor;
    w.size = c.size;
    windows::show_ask(t.app, "listening", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(w.ops().front(), c.expected);
  }
}

TEST_F(WindowsTest, AskWithoutWindowStillStoresAndSends) {
  t.shell().remove_window("ask");
  ::testing::internal::CaptureStderr();
  // The state is still stored and the event still sent, with one line on stderr saying the panel
  // cannot be shown.
  windows::show_ask(t.app, "error", std::nullopt, std::nullopt, "Jeg hørte ikke noget. Prøv igen.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vokari: ask-vinduet findes ikke — kan ikke vise AI-panelet\n");
  EXPECT_EQ(t.state().ask_state.get()["error"], "Jeg hørte ikke noget. Prøv igen.");
  EXPECT_EQ(t.shell().events_named("ask:update").size(), 1u);
}

TEST_F(WindowsTest, ReminderToast) {
  auto& w = win("reminder");
  windows::show_reminder(t.app, "Ring til mor");
  EXPECT_EQ(dump(t.state().reminder_state.get()), R"({"text":"Ring til mor"})");
  auto events = t.shell().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "reminder");
  EXPECT_EQ(events[0].event, "reminder:update");
  EXPECT_EQ(events[0].payload, R"({"text":"Ring til mor"})");
  // x = 1440 - 380 - 14 = 1046 and y = 25 + 14 = 39 for a 380 wide toast.
  EXPECT_EQ(w.ops(), (Ops{"position=1046,39", "all_workspaces=1", "show", "on_top=1"}));

  // Margins: 14 x factor, truncated; an unreadable size counts as 380 wide.
  struct Case {
    double scale;
    std::optional<Size> size;
    std::string expected;
  };
  // Factor 2 gives a 28 px margin: 1440 - 380 - 28 = 1032 and 25 + 28 = 53; factor 1.5 gives 21:
  // 1039 and 46.
  for (const Case& c : {Case{2.0, Size{380, 120}, "position=1032,53"},
                        Case{1.5, Size{380, 120}, "position=1039,46"},
                        Case{1.0, std::nullopt, "position=1046,39"}}) {
    w.clear_ops();
    w.monitor = Monitor{0, 25, 1440, 875, c.scale};
    w.size = c.size;
    windows::show_reminder(t.app, "x");
    EXPECT_EQ(w.ops().front(), c.expected) << c.scale;
  }
}

TEST_F(WindowsTest, ReminderWithoutWindowStillStoresAndSends) {
  t.shell().remove_window("reminder");
  ::testing::internal::CaptureStderr();
  // As with the ask panel, a missing window costs only a line on stderr; the state and the event
  // still go out.
  windows::show_reminder(t.app, "Ring");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vokari: reminder-vinduet findes ikke\n");
  EXPECT_EQ(t.state().reminder_state.get()["text"], "Ring");
  EXPECT_EQ(t.shell().events_named("reminder:update").size(), 1u);
}

}  // namespace
}  // namespace vokari
