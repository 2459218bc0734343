#include "platform/linux/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace vokari::platform {

std::vector<ScreenMonitor> read_monitors(GdkDisplay* display) {
  std::vector<ScreenMonitor> monitors;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return monitors;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return monitors;
  }
  int count = 0;
  gdk_x11_display_error_trap_push(display);
  XRRMonitorInfo* info = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
  gdk_x11_display_error_trap_pop_ignored(display);
  for (int i = 0; info != nullptr && i < count; ++i) {
    if (info[i].width <= 0 || info[i].height <= 0) continue;
    monitors.push_back(ScreenMonitor{{info[i].x, info[i].y, info[i].width, info[i].height},
                                     info[i].primary != 0});
  }
  if (info != nullptr) XRRFreeMonitors(info);
  return monitors;
}

std::optional<PixelRect> read_desktop_work_area(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom workarea = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(x, DefaultRootWindow(x), workarea, 0, 4 * 64, False,
                                        XA_CARDINAL, &type, &format, &items, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<PixelRect> area;
  const unsigned long desktop = gdk_x11_screen_get_current_desktop(screen);
  if (status == Success && type == XA_CARDINAL && format == 32 && data != nullptr &&
      items >= 4 * (desktop + 1)) {
    // Format 32 comes as longs.
    const auto* v = reinterpret_cast<const long*>(data) + 4 * desktop;
    if (v[2] > 0 && v[3] > 0) {
      area = PixelRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                        static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3])};
    }
  }
  if (data != nullptr) XFree(data);
  return area;
}

}  // namespace vokari::platform
