#pragma once
// On X11 a selection dies with its owner. What the program owns on the
// clipboard when it ends (the user's text it put back after a paste, or a
// text a page copied through the web view) is handed on first: to the
// clipboard manager through its store protocol, or, without one, to a small
// process of this same executable that serves the text until another
// program takes the clipboard. The primary selection that a paste into a
// terminal put back goes to that process too (managers store no primary
// selection). The text goes to it through memory, never through a file.

#include <cstdint>
#include <optional>

namespace vokari::platform {

// Main thread, once GTK is up and before anything in the process takes the
// clipboard: notes the server time of each take, which the keeper needs.
void watch_clipboard();

// Main thread, before the process ends or re-executes itself, while the X
// connection is still open. Only the first call hands on; from then on the
// clipboard layer writes nothing (see stop_clipboard_takes). It runs the
// main loop while it waits.
void keep_clipboard();

// The server time the keeper takes a selection at, for one this process took
// at `taken`, with the server's clock at `now`. X server times are 32-bit
// milliseconds that wrap after 49.7 days.
std::uint32_t keeper_time(std::uint32_t taken, std::uint32_t now);

// The keeper's side: when argv asks for it, serves the clipboard and answers
// the exit code; otherwise answers nothing at once. Call it first thing in main.
std::optional<int> run_clipboard_keeper(int argc, char** argv);

}  // namespace vokari::platform
