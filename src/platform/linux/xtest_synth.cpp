#include "platform/linux/xtest_synth.h"

#include "platform/linux/front_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace vokari::platform {

namespace {

class XTestKeySynth : public KeySynth {
 public:
  explicit XTestKeySynth(Display* dpy) : dpy_(dpy) {}
  ~XTestKeySynth() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (!held_.empty()) XFlush(dpy_);
  }

  Result<void> press_paste_modifier() override {
    auto code = keycode_of(XK_Control_L, "Control");
    if (!code) return fail(code.error());
    return send(*code, true);
  }

  Result<void> release_paste_modifier() override {
    auto code = keycode_of(XK_Control_L, "Control");
    if (!code) return fail(code.error());
    return send(*code, false);
  }

  Result<void> click_shift_insert() override {
    auto shift = keycode_of(XK_Shift_L, "Shift");
    if (!shift) return fail(shift.error());
    auto insert = keycode_of(XK_Insert, "Insert");
    if (!insert) return fail(insert.error());
    if (auto r = send(*shift, true); !r) return r;
    if (auto r = send(*insert, true); !r) return r;
    if (auto r = send(*insert, false); !r) return r;
    return send(*shift, false);
  }

  Result<void> click_char(char32_t c) override {
    // The keysyms of Latin-1 characters are their code points.
    if (c < 0x20 || c > 0xff) return fail("kan ikke taste tegnet U+" + hex(c));
    const std::string name(1, static_cast<char>(c));
    auto code = keycode_of(static_cast<KeySym>(c), "'" + name + "'");
    if (!code) return fail(code.error());
    if (auto r = send(*code, true); !r) return r;
    return send(*code, false);
  }

 private:
  static std::string hex(char32_t c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xf];
    return out;
  }

  // The key that produces the keysym in the layout in use now.
  Result<KeyCode> keycode_of(KeySym sym, const std::string& what) {
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (code == 0) return fail("tastaturlayoutet har ingen tast for " + what);
    return code;
  }

  Result<void> send(KeyCode code, bool down) {
    if (!XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime)) {
      return fail("X-serveren afviste tastetrykket");
    }
    if (down) {
      held_.push_back(code);
    } else {
      std::erase(held_, code);
    }
    XFlush(dpy_);
    return {};
  }

  Display* dpy_;
  std::vector<KeyCode> held_;
};

}  // namespace

XTestKeySynthFactory::~XTestKeySynthFactory() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

Result<std::unique_ptr<KeySynth>> XTestKeySynthFactory::create() {
  if (display_ == nullptr) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return fail("kunne ikke forbinde til X-skærmen");
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
      XCloseDisplay(dpy);
      return fail("X-skærmen har ikke XTest");
    }
    display_ = dpy;
  }
  // Let Xlib see layout changes since the last paste before the lookup.
  Display* dpy = static_cast<Display*>(display_);
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
  }
  return std::unique_ptr<KeySynth>(std::make_unique<XTestKeySynth>(dpy));
}

FrontApp XTestKeySynthFactory::front_app() { return focused_front_app(); }

}  // namespace vokari::platform
