#include "platform/linux/x11_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/session.h"

namespace vokari::platform {

namespace {

Display* as_display(void* p) { return static_cast<Display*>(p); }

// The XInput opcode when the display speaks XInput 2.2 or later.
std::optional<int> xi22_opcode(Display* dpy) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success) return std::nullopt;
  if (major < 2 || (major == 2 && minor < 2)) return std::nullopt;
  return opcode;
}

}  // namespace

X11KeyMonitor::X11KeyMonitor(Dispatch dispatch, std::function<bool()> takes_presses)
    : dispatch_(std::move(dispatch)),
      takes_presses_(std::move(takes_presses)),
      wayland_(is_wayland_session()) {}

X11KeyMonitor::X11KeyMonitor(Shell& shell, std::function<bool()> takes_presses)
    : X11KeyMonitor([&shell](std::function<void()> work) { (void)shell.run_on_main(std::move(work)); },
                    std::move(takes_presses)) {}

X11KeyMonitor::~X11KeyMonitor() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

bool X11KeyMonitor::accessibility_trusted(bool /*prompt*/) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const bool ok = xi22_opcode(dpy).has_value();
  XCloseDisplay(dpy);
  return ok;
}

Result<void> X11KeyMonitor::install(std::function<void(uint32_t, bool)> handler) {
  if (display_ != nullptr) return fail("tastovervågningen kører allerede");
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return fail("kunne ikke forbinde til X-skærmen");
  auto opcode = xi22_opcode(dpy);
  if (!opcode) {
    XCloseDisplay(dpy);
    return fail("X-skærmen har ikke XInput 2.2");
  }

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XSync(dpy, False);

  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    XCloseDisplay(dpy);
    return fail("kunne ikke starte tastovervågningen");
  }
  if (takes_presses_) {
    handler = [inner = std::move(handler), takes = takes_presses_](uint32_t keycode, bool pressed) {
      if (!pressed || takes()) inner(keycode, pressed);
    };
  }
  display_ = dpy;
  xi_opcode_ = *opcode;
  wake_fd_ = wake;
  reader_ = std::thread([this, handler = std::move(handler)]() mutable {
    read_loop(std::move(handler));
  });
  return {};
}

void X11KeyMonitor::read_loop(std::function<void(uint32_t, bool)> handler) {
  Display* dpy = as_display(display_);
  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    // Events already read into Xlib's queue do not wake poll.
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
      if (!XGetEventData(dpy, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const auto keycode = static_cast<uint32_t>(raw->detail);
        const bool pressed = cookie->evtype == XI_RawKeyPress;
        dispatch_([handler, keycode, pressed] { handler(keycode, pressed); });
      }
      XFreeEventData(dpy, cookie);
    }
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  }
}

}  // namespace vokari::platform
