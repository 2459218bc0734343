#pragma once
// The monitors as the X server lists them (RandR 1.5), in device pixels.
// GTK 3 folds monitors that share an output into one, so monitors that the
// user defined (`xrandr --setmonitor`, one screen split in two) are read
// from the server itself. Main thread.

#include <optional>
#include <vector>

#include "platform/linux/monitor_layout.h"

typedef struct _GdkDisplay GdkDisplay;

namespace vokari::platform {

// Empty when the server has no RandR 1.5.
std::vector<ScreenMonitor> read_monitors(GdkDisplay* display);

// The window manager's work area of the current desktop (_NET_WORKAREA).
std::optional<PixelRect> read_desktop_work_area(GdkDisplay* display);

}  // namespace vokari::platform
