// Which of WebKit's pictures a transparent view shows, and when it asks for a
// clear one.

#include "platform/linux/frame_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vokari::platform {
namespace {

using Step = FrameGate::Step;
// The three answers a case can expect. kNothing leaves both flags false, kTake only shows the
// picture, and kFlip only asks for a new width without showing.
constexpr Step kNothing{};
constexpr Step kTake{.take = true};
constexpr Step kFlip{.flip = true};

// One step fed to the gate, at_ms after a fixed start, together with the Step it must return.
// marker and changed are used only for Picture events.
struct Event {
  enum Kind { Restart, Picture } kind;
  Marker marker = Marker::Current;
  bool changed = false;
  int at_ms = 0;
  Step expected;
};

// Every restart in these cases is expected to answer kFlip, so a restart always asks for a new
// width.
Event restart(int at_ms) { return {Event::Restart, Marker::Current, false, at_ms, kFlip}; }
Event picture(Marker m, bool changed, int at_ms, Step expected) {
  return {Event::Picture, m, changed, at_ms, expected};
}

struct GateCase {
  std::string name;
  std::vector<Event> events;
};

class FrameGateSequence : public ::testing::TestWithParam<GateCase> {};

TEST_P(FrameGateSequence, AnswersEachPicture) {
  FrameGate gate;
  // Times are offsets from a fixed point an hour past the clock's epoch, so each case runs the
  // same regardless of the real clock.
  const auto start = FrameGate::Clock::time_point{} + std::chrono::hours(1);
  int i = 0;
  for (const Event& e : GetParam().events) {
    auto now = start + std::chrono::milliseconds(e.at_ms);
    // Restart events go to restart and pictures to on_picture. Both return the Step that is
    // compared field by field.
    Step got = e.kind == Event::Restart ? gate.restart(now)
                                        : gate.on_picture(e.marker, e.changed, now);
    EXPECT_EQ(got.take, e.expected.take) << "event " << i;
    EXPECT_EQ(got.flip, e.expected.flip) << "event " << i;
    ++i;
  }
}

const Marker kCur = Marker::Current;
const Marker kOld = Marker::Stale;
const Marker kNone = Marker::Missing;

// In StalePictureIsShownOnceThePatienceRunsOut, a stale changed picture at 999 ms after the
// restart is still held, while the one at 1000 ms is shown. An unchanged stale picture at 1100 is
// not taken again, but a changed one at 1200 is. In the last case, with no restart before it,
// unmarked pictures are shown as they change.
INSTANTIATE_TEST_SUITE_P(
    Gate, FrameGateSequence,
    ::testing::Values(
        GateCase{"OldBufferIsHeldUntilTheClearOneArrives",
                 {restart(0), picture(kOld, true, 5, kNothing), picture(kCur, true, 12, kTake),
                  picture(kCur, false, 20, kNothing)}},
        // WebKit blended an update over the clear picture: the clear one stays
        // on screen and a new width is asked for, once.
        GateCase{"BlendedUpdateIsHeldAndAnsweredWithANewWidth",
                 {restart(0), picture(kCur, true, 5, kTake), picture(kCur, true, 40, kFlip),
                  picture(kOld, true, 42, kNothing), picture(kOld, true, 50, kNothing),
                  picture(kCur, false, 60, kTake)}},
        GateCase{"StalePictureIsShownOnceThePatienceRunsOut",
                 {restart(0), picture(kOld, true, 999, kNothing), picture(kOld, true, 1000, kTake),
                  picture(kOld, false, 1100, kNothing), picture(kOld, true, 1200, kTake)}},
        GateCase{"PageWithoutMarkerIsShownAsItPaints",
                 {picture(kNone, true, 0, kTake), picture(kNone, false, 10, kNothing),
                  restart(20), picture(kNone, true, 21, kTake), picture(kCur, true, 30, kFlip)}}),
    [](const auto& info) { return info.param.name; });

struct MarkerCase {
  uint32_t pixel;
  bool wide;
  Marker expected;
};

// The two opaque marker pixels swap meaning with the wide flag: each is Current at one width and
// Stale at the other. A fully clear, half-transparent or mixed pixel gives Missing.
TEST(FrameGateMarker, TellsTheWidthThePictureWasPaintedAt) {
  const MarkerCase cases[] = {
      {0xffff0000, false, kCur}, {0xffff0000, true, kOld}, {0xff0000ff, true, kCur},
      {0xff0000ff, false, kOld}, {0x00000000, false, kNone},
      // A translucent or mixed pixel is no marker.
      {0x80800000, false, kNone}, {0xffff00ff, true, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_marker(c.pixel, c.wide), c.expected) << std::hex << c.pixel << " " << c.wide;
  }
}

}  // namespace
}  // namespace vokari::platform
