#pragma once
// What the shell needs before anything runs: identity, windows, policy,
// capabilities, updater settings and the embedded page assets. The manifest
// in src/app fills it in; the backend creates the windows from it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/shell.h"

namespace vokari::platform {

struct WindowDef {
  std::string label;
  std::string page;   // asset path below the root, e.g. "index.html"
  std::string title;
  uint32_t width = 0;  // logical points
  uint32_t height = 0;
  std::optional<Size> min_size;
  bool centered = false;
  bool resizable = true;
  bool focused = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool transparent = true;
  bool visible = false;
};

// Shell operations a window's pages may call besides the program's commands.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  // Test builds fetch from a feed on this machine over plain http.
  bool allow_loopback_http = false;
};

// One embedded page asset, Brotli-compressed.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/..."
  std::span<const uint8_t> brotli;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string author;
  std::vector<WindowDef> windows;
  std::string csp;
  std::vector<Capability> capabilities;
  UpdaterConfig updater;
  std::vector<std::string> bundle_icons;
  std::optional<Image> window_icon;
  // The application icon in the sizes the desktop's icon theme holds it.
  Icon app_icon;
  std::span<const Asset> assets;
};

// The program's handlers, installed before the event loop starts.
struct Handlers {
  // Runs once on the main thread after the windows exist; a failure ends start-up.
  std::function<Result<void>()> setup;
  // Runs on the main thread for window events; true cancels the default handling.
  std::function<bool(const std::string& label, WindowEvent event)> on_window_event;
  // Runs on the main thread for every page call; false means "not handled".
  std::function<bool(Invocation&& call)> invoke;
  // Runs on the main thread when another start of the program hands over to this one.
  std::function<void()> reopen;
  // Main thread: whether a take is being recorded or processed, which a copy
  // that leaves the desktop to another lets finish first.
  std::function<bool()> busy;
};

}  // namespace vokari::platform
