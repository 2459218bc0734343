#pragma once
// The program's entry and its start-up sequence.

#include <string>

#include "core/error.h"
#include "platform/shell.h"

namespace vokari {
class App;
}

namespace vokari::run {

// Builds the manifest, the Linux desktop and the application, and runs the
// event loop; ends the process with the loop's exit code.
[[noreturn]] void run();

// The set-up handler: wires every subsystem together, on the main thread,
// once the windows exist. A failure ends start-up before anything shows.
Result<void> setup(App& app);

// The automatic-update thread's body: first check 10 s after it starts, then
// one a day; an installed update restarts the program once no take is being
// recorded or processed. Returns only after that restart failed (or, with a
// fake shell, returned).
void auto_update_loop(App& app);

// Closing a window of the program hides it (the indicator until the next
// take); true cancels the close.
bool on_window_event(App& app, const std::string& label, platform::WindowEvent event);

}  // namespace vokari::run
