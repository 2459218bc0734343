/*
 * Picks the monitor a window frame belongs to and trims a monitor to the desktop work area, all in
 * 64-bit arithmetic so that x + width on 32-bit coordinates cannot overflow. monitor_of prefers
 * the largest overlap and falls back to the monitor nearest the frame's centre by squared
 * distance; work_area_of intersects with the desktop rectangle only for the primary monitor.
 */
#include "platform/linux/monitor_layout.h"

#include <algorithm>
#include <limits>

namespace vokari::platform {

namespace {

int64_t overlap(const PixelRect& a, const PixelRect& b) {
  const int64_t w = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                    std::max<int64_t>(a.x, b.x);
  const int64_t h = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
                    std::max<int64_t>(a.y, b.y);
  // Example: a at 0,0 sized 1920x1080 and b at 1800,100 sized 400x300 give w = 1920 - 1800 = 120
  // and h = 400 - 100 = 300, so 36000; rectangles that only touch or lie apart give 0.
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance from a point to the nearest point of a rectangle.
int64_t distance2(const PixelRect& r, int64_t px, int64_t py) {
  // dx is zero when px lies within the rectangle's columns, else how far it lies outside them; dy
  // does the same for rows.
  const int64_t dx = std::max<int64_t>({int64_t{r.x} - px, 0, px - (int64_t{r.x} + r.width)});
  const int64_t dy = std::max<int64_t>({int64_t{r.y} - py, 0, py - (int64_t{r.y} + r.height)});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<size_t> monitor_of(std::span<const ScreenMonitor> monitors, const PixelRect& frame) {
  std::optional<size_t> best;
  int64_t best_overlap = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t o = overlap(monitors[i].area, frame);
    // The strict comparison keeps the first monitor among equal overlaps, and a zero overlap never
    // selects a monitor.
    if (o > best_overlap) {
      best_overlap = o;
      best = i;
    }
  }
  if (best) return best;
  const int64_t cx = int64_t{frame.x} + frame.width / 2;
  const int64_t cy = int64_t{frame.y} + frame.height / 2;
  int64_t nearest = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t d = distance2(monitors[i].area, cx, cy);
    if (d < nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

std::optional<size_t> primary_of(std::span<const ScreenMonitor> monitors) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  if (monitors.empty()) return std::nullopt;
  return size_t{0};
}

PixelRect work_area_of(const ScreenMonitor& monitor, const std::optional<PixelRect>& desktop) {
  if (!monitor.primary || !desktop) return monitor.area;
  const PixelRect& a = monitor.area;
  const int32_t x = std::max(a.x, desktop->x);
  const int32_t y = std::max(a.y, desktop->y);
  const int64_t right =
      std::min<int64_t>(int64_t{a.x} + a.width, int64_t{desktop->x} + desktop->width);
  const int64_t bottom =
      std::min<int64_t>(int64_t{a.y} + a.height, int64_t{desktop->y} + desktop->height);
  // When the two do not intersect, the whole monitor is kept. Example: monitor 0,0 sized 1920x1080
  // and desktop 0,32 sized 3840x1048 give 0,32 sized 1920x1048.
  if (right <= x || bottom <= y) return a;
  return PixelRect{x, y, static_cast<int32_t>(right - x), static_cast<int32_t>(bottom - y)};
}

}  // namespace vokari::platform
