#include "ptt/ptt.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <memory>
#include <thread>

#include "core/diag.h"
#include "core/threads.h"
#include "recorder/lifecycle.h"
#include "state/app.h"

namespace vokari::ptt {

namespace {
constexpr auto kTrustPoll = std::chrono::seconds(2);

// Any thread.
uint32_t selected_keycode(App& app) {
  return app.state().ptt_right_option.load(std::memory_order_acquire) ? kRightOptionKeycode
                                                                       : kFnKeycode;
}
}  // namespace

void start(App& app) {
  platform::KeyMonitor& keys = app.platform().keys();
  (void)keys.accessibility_trusted(true);
  threads::spawn([&app, &keys] {
    while (!keys.accessibility_trusted(false)) std::this_thread::sleep_for(kTrustPoll);
    // A shell that cannot take the request leaves the key without effect.
    (void)app.shell().run_on_main([&app] { install_monitor(app); });
  });
}

void install_monitor(App& app) {
  // The keys that are down, so that a repeated press of a held key changes
  // nothing. Only the main thread touches it.
  auto down = std::make_shared<std::bitset<256>>();
  auto installed = app.platform().keys().install(
      [&app, down](uint32_t keycode, bool pressed) {
        if (keycode < down->size()) {
          if (pressed && down->test(keycode)) return;
          down->set(keycode, pressed);
        }
        on_key(app, keycode, pressed);
      },
      // Right Alt held and let go alone is the menu key of many applications
      // (Firefox, Thunderbird, Electron's hidden menu bars): the paste that
      // follows would go to the menu.
      [&app](uint32_t keycode) { return keycode == selected_keycode(app); });
  if (!installed) {
    diag::line("push-to-talk kunne ikke startes: " + installed.error().message());
    return;
  }
  if (app.platform().keys().wayland_session()) {
    diag::line(
        "push-to-talk aktiv (XInput2 under Wayland): virker kun, mens et X11-program har fokus; "
        "log ind i en X11-session for at bruge Vokari i alle programmer");
  } else {
    diag::line("push-to-talk aktiv (XInput2)");
  }
}

void on_key(App& app, uint32_t keycode, bool pressed) {
  if (keycode != selected_keycode(app)) return;
  if (pressed) {
    recorder::begin(app, state::Intent::Dictation);
  } else {
    recorder::end(app);
  }
}

}  // namespace vokari::ptt
