#include "platform/linux/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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

bool has_xtest(Display* dpy) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(dpy, &event, &error, &major, &minor);
}

// The highest key code that has no keysym and no modifier: going down and up,
// it types nothing, and no shortcut or modifier state names it.
unsigned spare_keycode(Display* dpy) {
  int low = 0;
  int high = 0;
  XDisplayKeycodes(dpy, &low, &high);
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(low), high - low + 1, &per_code);
  if (syms == nullptr) return 0;
  XModifierKeymap* mods = XGetModifierMapping(dpy);
  const auto is_modifier = [mods](int code) {
    if (mods == nullptr) return true;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
      if (mods->modifiermap[i] == code) return true;
    }
    return false;
  };
  unsigned found = 0;
  for (int code = high; code >= low && found == 0; --code) {
    const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - low) * per_code;
    bool bare = true;
    for (int i = 0; i < per_code && bare; ++i) bare = row[i] == NoSymbol;
    if (bare && !is_modifier(code)) found = static_cast<unsigned>(code);
  }
  if (mods != nullptr) XFreeModifiermap(mods);
  XFree(syms);
  return found;
}

// A client of XKB hears of a new layout or a changed map only from XKB: the
// type of its events, or -1 without XKB.
int select_keymap_changes(Display* dpy) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) return -1;
  const unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(dpy, XkbUseCoreKbd, changes, changes);
  return event;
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

Result<void> X11KeyMonitor::install(std::function<void(uint32_t, bool)> handler,
                                    std::function<bool(uint32_t)> untappable) {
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
  // Without XTest the key still works; only its lone taps are left as they are.
  xtest_ = has_xtest(dpy);
  spare_keycode_ = xtest_ ? spare_keycode(dpy) : 0;
  if (xtest_) xkb_event_ = select_keymap_changes(dpy);
  wake_fd_ = wake;
  reader_ = std::thread([this, handler = std::move(handler),
                         untappable = std::move(untappable)]() mutable {
    read_loop(std::move(handler), std::move(untappable));
  });
  return {};
}

void X11KeyMonitor::read_loop(std::function<void(uint32_t, bool)> handler,
                              std::function<bool(uint32_t)> untappable) {
  Display* dpy = as_display(display_);
  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    // Events already read into Xlib's queue do not wake poll.
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == xkb_event_ || ev.type == MappingNotify) {
        // A new layout or map may have given the spare key a keysym.
        if (xtest_) spare_keycode_ = spare_keycode(dpy);
        continue;
      }
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
      if (!XGetEventData(dpy, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const auto keycode = static_cast<uint32_t>(raw->detail);
        const bool pressed = cookie->evtype == XI_RawKeyPress;
        if (pressed && spare_keycode_ != 0 && untappable && untappable(keycode)) {
          // The server has handed the press to the application in front
          // already: this key comes after it, and the key is no longer alone.
          XTestFakeKeyEvent(dpy, spare_keycode_, True, CurrentTime);
          XTestFakeKeyEvent(dpy, spare_keycode_, False, CurrentTime);
          XFlush(dpy);
        }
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
