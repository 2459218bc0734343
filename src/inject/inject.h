#pragma once
// Pasting text into the frontmost application by a clipboard swap.

#include <mutex>
#include <string_view>

#include "core/error.h"
#include "platform/input.h"

namespace vokari {
class App;
}

namespace vokari::inject {

// Serialises pastes: one at a time.
extern std::mutex INJECT_LOCK;

// Blocks for the whole paste; never call it on the main thread.
Result<void> inject_text(App& app, std::string_view text);
// Main thread: presses the keys that paste by `route`.
Result<void> send_paste(App& app,
                        platform::PasteRoute route = platform::PasteRoute::Shortcut);

}  // namespace vokari::inject
