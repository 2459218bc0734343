#pragma once
// Which monitor a window is on and what of it is usable, from the monitors'
// rectangles in device pixels.

#include <optional>
#include <span>

#include "platform/linux/pixel_rect.h"

namespace vokari::platform {

struct ScreenMonitor {
  PixelRect area;
  bool primary = false;
};

// The monitor that holds most of `frame`; when it overlaps none, the one
// nearest its centre. None only when there are no monitors.
std::optional<size_t> monitor_of(std::span<const ScreenMonitor> monitors, const PixelRect& frame);

// The monitor marked primary, else the first.
std::optional<size_t> primary_of(std::span<const ScreenMonitor> monitors);

// The usable part of a monitor. The desktop's work area is one rectangle for
// all monitors together, so it counts only on the primary monitor, where the
// panels live.
PixelRect work_area_of(const ScreenMonitor& monitor, const std::optional<PixelRect>& desktop);

}  // namespace vokari::platform
