#include "platform/linux/front_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.h"

namespace vokari::platform {

namespace {

// Instance or class names, in lower case, of terminals that paste the
// primary selection with Shift+Insert: those built on VTE, QTerminal, xterm
// and the rxvt family, and the GPU-drawn ones.
constexpr std::string_view kTerminals[] = {
    "xfce4-terminal", "gnome-terminal", "gnome-terminal-server", "tilix", "terminix",
    "terminator", "mate-terminal", "lxterminal", "sakura", "guake", "tilda", "roxterm",
    "qterminal",
    "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "mrxvt", "aterm", "eterm",
    "st", "st-256color", "terminology",
    "kitty", "alacritty", "org.wezfurlong.wezterm", "wezterm",
};

// Those that paste the clipboard with Shift+Insert: Konsole, and Yakuake,
// which is built on it.
constexpr std::string_view kClipboardTerminals[] = {"konsole", "yakuake"};

// Windows looked at when searching below or above one: enough for any
// toolkit's nesting and a window manager's frame.
constexpr int kMaxWindows = 64;

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

struct WindowClass {
  std::string instance;
  std::string name;
};

// A window and the class it carries.
struct Classed {
  xcb_window_t window;
  WindowClass names;
};

std::optional<Classed> class_of(xcb_connection_t* c, xcb_window_t window) {
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!reply || reply->format != 8) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return std::nullopt;
  const std::string_view all(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             static_cast<size_t>(length));
  const size_t split = std::min(all.find('\0'), all.size());
  std::string_view rest = all.substr(std::min(split + 1, all.size()));
  rest = rest.substr(0, std::min(rest.find('\0'), rest.size()));
  return Classed{window, {std::string(all.substr(0, split)), std::string(rest)}};
}

xcb_window_t parent_of(xcb_connection_t* c, xcb_window_t window) {
  auto reply = own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  return reply ? reply->parent : XCB_NONE;
}

xcb_window_t child_under_pointer(xcb_connection_t* c, xcb_window_t window) {
  auto reply = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
  return reply ? reply->child : XCB_NONE;
}

// `window` or the nearest window above it that has a class.
std::optional<Classed> class_at_or_above(xcb_connection_t* c, xcb_window_t window,
                                         xcb_window_t root) {
  for (int n = 0; n < kMaxWindows && window != XCB_NONE && window != root; ++n) {
    if (auto found = class_of(c, window)) return found;
    window = parent_of(c, window);
  }
  return std::nullopt;
}

// The first window below `window` that has a class: a window manager may
// give the focus to its frame around the application's window.
std::optional<Classed> class_below(xcb_connection_t* c, xcb_window_t window) {
  std::vector<xcb_window_t> queue{window};
  for (size_t next = 0; next < queue.size() && next < kMaxWindows; ++next) {
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, queue[next]), nullptr));
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      if (auto found = class_of(c, children[i])) return found;
      queue.push_back(children[i]);
    }
  }
  return std::nullopt;
}

// The window that has the keyboard: the one of the application that carries
// its class, or else the focused window itself; none when the keys go nowhere.
std::optional<Classed> keyboard_window(xcb_connection_t* c, xcb_window_t root) {
  auto focus = own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus) return std::nullopt;
  const xcb_window_t window = focus->focus;
  if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
    // The keys go to the window under the pointer.
    xcb_window_t under = child_under_pointer(c, root);
    for (int n = 0; n < kMaxWindows && under != XCB_NONE; ++n) {
      if (auto found = class_of(c, under)) return found;
      under = child_under_pointer(c, under);
    }
    return std::nullopt;
  }
  if (auto found = class_at_or_above(c, window, root)) return found;
  if (auto found = class_below(c, window)) return found;
  return Classed{window, {}};
}

}  // namespace

PasteRoute paste_route_of_class(std::string_view instance, std::string_view window_class) {
  const std::string names[] = {unicode::ascii_lower(instance),
                               unicode::ascii_lower(window_class)};
  for (const std::string& name : names) {
    if (std::ranges::find(kTerminals, name) != std::end(kTerminals)) {
      return PasteRoute::PrimarySelection;
    }
    if (std::ranges::find(kClipboardTerminals, name) != std::end(kClipboardTerminals)) {
      return PasteRoute::ClipboardByInsert;
    }
  }
  return PasteRoute::Shortcut;
}

FrontApp focused_front_app() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, &screen_number), &xcb_disconnect);
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return {};
  const std::optional<Classed> found = keyboard_window(c, screens.data->root);
  if (!found) return {};
  FrontApp front;
  front.route = paste_route_of_class(found->names.instance, found->names.name);
  front.client_mask = ~setup->resource_id_mask;
  front.client_base = found->window & front.client_mask;
  return front;
}

}  // namespace vokari::platform
