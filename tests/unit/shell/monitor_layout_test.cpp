// Which monitor a window is on, which one is primary, and what of it is usable.

#include "platform/linux/monitor_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vokari::platform {
namespace {

// A laptop's screen on the left, the primary monitor with the panel on its right.
const std::vector<ScreenMonitor> kLaptopAndPrimary = {
    {{0, 0, 1280, 800}, false},
    {{1280, 0, 1920, 1080}, true},
};

// expected is an index into kLaptopAndPrimary, or none.
struct AtCase {
  std::string name;
  PixelRect frame;
  std::optional<size_t> expected;
};

class MonitorOf : public ::testing::TestWithParam<AtCase> {};

// The frame {1200, 300, 460, 340} spans x 1200 to 1660: 80 px on the left monitor and 380 px on
// the right, so it is on monitor 1. Moved to x 1000 it has 280 px on the left and 180 px on the
// right, so it is on monitor 0. A frame overlapping neither, such as one below the 800 px tall
// left screen, goes to the nearest monitor.
TEST_P(MonitorOf, PicksTheMonitorHoldingMostOfTheWindow) {
  EXPECT_EQ(monitor_of(kLaptopAndPrimary, GetParam().frame), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, MonitorOf,
    ::testing::Values(AtCase{"RealizedAtTheOrigin", {0, 0, 360, 64}, 0},
                      AtCase{"InsideTheRightOne", {1900, 900, 360, 64}, 1},
                      AtCase{"AcrossTheEdgeMostlyRight", {1200, 300, 460, 340}, 1},
                      AtCase{"AcrossTheEdgeMostlyLeft", {1000, 300, 460, 340}, 0},
                      AtCase{"BelowTheShorterLeftOneIsNearestToIt", {100, 900, 360, 64}, 0},
                      AtCase{"FarOffToTheRight", {5000, 100, 100, 100}, 1},
                      AtCase{"LeftOfEverything", {-800, 300, 200, 100}, 0}),
    [](const auto& info) { return info.param.name; });

// With no monitors, both lookups report none instead of index 0.
TEST(MonitorLayout, NoMonitorsFindNone) {
  EXPECT_EQ(monitor_of({}, {0, 0, 10, 10}), std::nullopt);
  EXPECT_EQ(primary_of({}), std::nullopt);
}

// The primary is the monitor marked as such. When none is marked, it is index 0.
TEST(MonitorLayout, PrimaryIsTheMarkedOneElseTheFirst) {
  EXPECT_EQ(primary_of(kLaptopAndPrimary), 1u);
  const std::vector<ScreenMonitor> unmarked = {{{0, 0, 800, 600}, false},
                                               {{800, 0, 800, 600}, false}};
  EXPECT_EQ(primary_of(unmarked), 0u);
}

struct AreaCase {
  std::string name;
  ScreenMonitor monitor;
  std::optional<PixelRect> desktop;
  PixelRect expected;
};

class WorkArea : public ::testing::TestWithParam<AreaCase> {};

// The expected results equal the desktop area clipped to the primary monitor: {0, 25, 3200, 1055}
// clipped to {1280, 0, 1920, 1080} gives {1280, 25, 1920, 1055}. A monitor that is not primary, a
// missing area, or an area that does not overlap the monitor leaves the whole monitor rect.
TEST_P(WorkArea, TakesTheDesktopsWorkAreaOnThePrimaryOnly) {
  EXPECT_EQ(work_area_of(GetParam().monitor, GetParam().desktop), GetParam().expected);
}

// The window manager's work area spans both monitors less a 25 px top panel.
const PixelRect kDesktop{0, 25, 3200, 1055};

INSTANTIATE_TEST_SUITE_P(
    Layout, WorkArea,
    ::testing::Values(
        AreaCase{"PrimaryLosesThePanel", kLaptopAndPrimary[1], kDesktop, {1280, 25, 1920, 1055}},
        AreaCase{"OtherMonitorKeepsItsWholeArea", kLaptopAndPrimary[0], kDesktop,
                 {0, 0, 1280, 800}},
        AreaCase{"NoWorkAreaKnown", kLaptopAndPrimary[1], std::nullopt, {1280, 0, 1920, 1080}},
        AreaCase{"WorkAreaElsewhereIsIgnored", kLaptopAndPrimary[1], PixelRect{0, 0, 1280, 800},
                 {1280, 0, 1920, 1080}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vokari::platform
