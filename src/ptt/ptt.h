#pragma once
// The push-to-talk key monitor.

#include <cstdint>

namespace vokari {
class App;
}

namespace vokari::ptt {

// X key codes of the two push-to-talk keys.
inline constexpr uint32_t kFnKeycode = 151;
inline constexpr uint32_t kRightOptionKeycode = 108;

// Returns at once; the monitor is installed once the platform allows it.
void start(App& app);
// Main thread.
void install_monitor(App& app);
// Main thread: one key event.
void on_key(App& app, uint32_t keycode, bool pressed);

}  // namespace vokari::ptt
