#pragma once
// How the window that has the keyboard takes a paste, and whose it is.
// Terminals, told by their window class, pass Control+V on to the program in
// them as the byte 0x16; they paste the primary selection with Shift+Insert.
// Any thread: a short connection of its own through xcb, which answers
// errors per request instead of through Xlib's handler for the whole process.

#include <string_view>

#include "platform/input.h"

namespace vokari::platform {

// By a window's WM_CLASS: its instance and its class name.
PasteRoute paste_route_of_class(std::string_view instance, std::string_view window_class);

// The application that has the keyboard now: that of the focused window, or
// with the focus following the pointer of the window under it. Its route is
// the shortcut when no window class can be found.
FrontApp focused_front_app();

}  // namespace vokari::platform
