/*
 * Gates which WebKit picture a transparent view may show: pin_css makes the page paint a
 * width-coded colour, classify_marker reads that colour back, and FrameGate turns each picture
 * into a Step. await marks the gate waiting and asks for a width flip, and on_picture ends the
 * wait on a Current marker or after kPatience.
 */
#include "platform/linux/frame_gate.h"

namespace vokari::platform {

namespace {

constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kBlue = 0xff0000ff;

}  // namespace

std::string pin_css(int width, int height) {
  // For width 300 the root stays 300px, and the outline turns red at view width 301 and blue at
  // 302.
  return "html{width:" + std::to_string(width) + "px!important;height:" + std::to_string(height) +
         "px!important;outline:2px solid transparent!important;outline-offset:0!important}"
         "@media (width:" + std::to_string(width + 1) + "px){html{outline-color:#f00!important}}"
         "@media (width:" + std::to_string(width + 2) + "px){html{outline-color:#00f!important}}";
}

Marker classify_marker(uint32_t pixel, bool wide) {
  // A wide view is width+2, so red there was painted at width+1: stale.
  if (pixel == kRed) return wide ? Marker::Stale : Marker::Current;
  if (pixel == kBlue) return wide ? Marker::Current : Marker::Stale;
  return Marker::Missing;
}

FrameGate::Step FrameGate::await(Clock::time_point now) {
  waiting_ = true;
  since_ = now;
  return Step{.flip = true};
}

FrameGate::Step FrameGate::on_picture(Marker marker, bool changed, Clock::time_point now) {
  switch (marker) {
    case Marker::Current:
      if (waiting_) {
        waiting_ = false;
        return Step{.take = true};
      }
      // An update blended over the clear picture: keep showing that one.
      return changed ? await(now) : Step{};
    case Marker::Stale:
      // While waiting, a stale picture is held back until kPatience has passed since the flip.
      if (waiting_ && now - since_ < kPatience) return {};
      waiting_ = false;
      return Step{.take = changed};
    case Marker::Missing:
      waiting_ = false;
      return Step{.take = changed};
  }
  return {};
}

FrameGate::Step FrameGate::restart(Clock::time_point now) { return await(now); }

}  // namespace vokari::platform
