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

// Closing the settings window hides it; true cancels the close.
bool on_window_event(App& app, const std::string& label, platform::WindowEvent event);

}  // namespace vokari::run
