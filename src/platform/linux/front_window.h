#pragma once
// How the window that has the keyboard takes a paste. Terminals, told by
// their window class, pass Control+V on to the program in them as the byte
// 0x16; they paste the primary selection with Shift+Insert. Any thread: a
// short connection of its own through xcb, which answers errors per request
// instead of through Xlib's handler for the whole process.

#include <string_view>

#include "platform/input.h"

namespace vokari::platform {

// By a window's WM_CLASS: its instance and its class name.
PasteRoute paste_route_of_class(std::string_view instance, std::string_view window_class);

// The route of the window that has the keyboard now: the focused window, or
// with the focus following the pointer the window under it. The shortcut
// when no window class can be found.
PasteRoute route_of_focused_window();

}  // namespace vokari::platform
