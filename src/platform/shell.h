#pragma once
// The desktop shell: windows with web views, events to pages, the command
// bridge, main-thread dispatch, the status item, notifications, exit.
// Every operation may be called from any thread unless it says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vokari::platform {

// A monitor's usable area in physical pixels and its scale factor.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// One window of the manifest, found by its label. Operations are carried to
// the main thread by the shell; those that answer wait for it (briefly).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_visible_on_all_workspaces(bool on) = 0;
  // Click-through: the window lets pointer events pass to what lies below.
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  // Outer position in physical pixels.
  virtual Result<void> set_position(int32_t x, int32_t y) = 0;
  // Outer size in physical pixels.
  virtual Result<Size> outer_size() = 0;
  // The monitor the window is on; none when it cannot tell.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // The translucent system background of the settings window.
  virtual Result<void> apply_sidebar_background() = 0;
};

// RGBA pixels, decoded from PNG.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// One picture, drawn for each size it is shown at; a panel takes the drawing
// nearest its own size.
using Icon = std::vector<Image>;

// A menu for the status item, rebuilt whole at every refresh.
struct MenuItem {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> children;  // Submenu only
};
using Menu = std::vector<MenuItem>;

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual Result<void> set_menu(const Menu& menu) = 0;
  virtual Result<void> set_tooltip(std::string_view tooltip) = 0;
  // A template is a mask, drawn in the menu bar's own colour.
  virtual Result<void> set_icon(const Icon& icon, bool as_template) = 0;
  // Whether the desktop shows the item: true until it is known that nothing
  // there can (see StatusItemSpec::on_shown).
  virtual bool shown() const = 0;
};

struct StatusItemSpec {
  Menu menu;
  std::string tooltip;
  std::optional<Icon> icon;
  bool icon_template = false;
  // Called on the main thread with the id of the clicked item.
  std::function<void(const std::string& id)> on_menu;
  // Called on the main thread once the shell knows whether the desktop shows
  // the item, and again whenever that changes.
  std::function<void(bool shown)> on_shown;
};

// The answer to one page call. Exactly one of resolve/reject is called, once,
// from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // Both take the answer as serialised JSON (see vokari::dump).
  virtual void resolve(std::string_view value_json) = 0;
  virtual void reject(std::string_view error_json) = 0;
};

struct Invocation {
  std::string command;
  json args;           // the page's argument object
  std::string window;  // label of the calling window
  std::shared_ptr<Reply> reply;
};

enum class WindowEvent { CloseRequested, Focused, Unfocused };

class Shell {
 public:
  virtual ~Shell() = default;

  // nullptr when the manifest has no window with that label.
  virtual Window* window(std::string_view label) = 0;

  // Payloads are serialised JSON (see vokari::dump), so typed records keep
  // their field order.
  virtual Result<void> emit_all(std::string_view event, std::string_view payload_json) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event,
                               std::string_view payload_json) = 0;

  // Queues work for the main thread; never waits.
  virtual Result<void> run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // Menu-bar only presence: no taskbar entries.
  virtual Result<void> set_accessory_policy() = 0;

  virtual Result<Image> decode_png(std::span<const uint8_t> png) = 0;
  virtual std::optional<Image> default_window_icon() = 0;
  // Main thread only.
  virtual Result<std::unique_ptr<StatusItem>> create_status_item(StatusItemSpec spec) = 0;

  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;

  // Ends the process with the code, after the event loop has stopped.
  virtual void exit(int code) = 0;
  // Replaces this process with a new start of the program's executable, from
  // the path read at start and with the same arguments. Returns only when
  // that failed.
  virtual Result<void> restart() = 0;
};

}  // namespace vokari::platform
