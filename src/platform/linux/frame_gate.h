#pragma once
// Which of WebKit's pictures a transparent view may show.
//
// Without hardware acceleration WebKitGTK 2.50 keeps each view's picture in a
// buffer and blends every update over it instead of replacing its pixels:
// where the new frame is transparent or translucent, what was there stays (an
// earlier state behind the new one, shadows that darken at each repaint).
// Only a buffer of a new size starts clear. So a transparent view is one or
// two pixels wider than its window, in turn, while the page keeps the
// window's size (`pin_css`): each change of width makes WebKit paint the whole
// page into a clear buffer. The page also paints a marker in the column just
// right of the window, in a colour that tells the width it was painted at.
// The window shows only pictures whose marker matches the view's width; after
// any other change it keeps the last such picture and changes the width.

#include <chrono>
#include <cstdint>
#include <string>

namespace vokari::platform {

// The user style sheet of a view that shows `width` x `height` logical pixels
// of its window: the page's root keeps that size whatever the view's width,
// and its outline is the marker, red at `width` + 1, blue at `width` + 2.
std::string pin_css(int width, int height);

enum class Marker {
  Current,  // painted at the view's present width
  Stale,    // painted at the other width: an older buffer
  Missing,  // not painted (no page yet)
};

// The marker pixel (cairo ARGB32) of a view that is now `wide` (2 pixels more).
Marker classify_marker(uint32_t pixel, bool wide);

class FrameGate {
 public:
  using Clock = std::chrono::steady_clock;
  // After this long without a matching picture WebKit's is shown as it is: a
  // page that stopped painting must not freeze the window.
  static constexpr std::chrono::milliseconds kPatience{1000};

  struct Step {
    bool take = false;  // show WebKit's picture from now on
    bool flip = false;  // change the view's width
    bool operator==(const Step&) const = default;
  };

  // WebKit's picture right after a change to it: the marker it carries and
  // whether it differs from the picture shown.
  Step on_picture(Marker marker, bool changed, Clock::time_point now);
  // What was shown is void (the window shows again, or has a new size).
  Step restart(Clock::time_point now);

 private:
  Step await(Clock::time_point now);

  bool waiting_ = false;
  Clock::time_point since_{};
};

}  // namespace vokari::platform
