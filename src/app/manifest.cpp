/*
 * Builds the program's application configuration and draws its icon. `build_manifest` fills in
 * identity, four windows made by `window`, a content-security policy, one capability per window
 * made by `capability`, the updater settings from `build::identity()`, and icons drawn by
 * `application_icon` at several sizes. `validate_manifest` checks the result: the version through
 * `is_version`, window labels, and the window each capability names. `application_icon` decides
 * per pixel with `alike`, which settles whole pixels at once, and falls back to 4 x 4 samples
 * through `in_square` and `in_bar` only at edges.
 */
#include "app/manifest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>

#include "app/identity.h"

namespace vokari::app {

namespace {

constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Granted to every window. A permission names one shell operation, the name
// a page calls without its "plugin:" prefix.
constexpr std::array<const char*, 92> kCorePermissions{
    // application
    "app|name", "app|version", "app|identifier", "app|bundle_type",
    "app|supports_multiple_windows", "app|shell_version", "app|register_listener",
    "app|remove_listener",
    // events
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    // images
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // menus
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert",
    "menu|remove", "menu|remove_at", "menu|items", "menu|get", "menu|text", "menu|set_text",
    "menu|is_enabled", "menu|set_enabled", "menu|is_checked", "menu|set_checked",
    "menu|accelerator", "menu|set_accelerator", "menu|icon", "menu|set_icon", "menu|popup",
    "menu|set_as_app_menu", "menu|set_as_window_menu", "menu|set_as_help_menu",
    // paths
    "path|resolve", "path|resolve_directory", "path|join", "path|normalize", "path|dirname",
    "path|basename", "path|extname", "path|is_absolute",
    // resources
    "resources|close",
    // menu-bar icons
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon",
    "tray|set_icon_as_template", "tray|set_menu", "tray|set_title", "tray|set_tooltip",
    "tray|set_visible", "tray|set_temp_dir_path", "tray|set_show_menu_on_left_click",
    // web views
    "webview|get_all_webviews", "webview|position", "webview|size", "webview|toggle_devtools",
    // windows: read only, and the maximise toggle of a drag region
    "window|get_all_windows", "window|title", "window|theme", "window|scale_factor",
    "window|inner_position", "window|outer_position", "window|inner_size", "window|outer_size",
    "window|current_monitor", "window|primary_monitor", "window|available_monitors",
    "window|monitor_from_point", "window|cursor_position", "window|is_focused",
    "window|is_visible", "window|is_enabled", "window|is_decorated", "window|is_resizable",
    "window|is_maximizable", "window|is_minimizable", "window|is_closable",
    "window|is_fullscreen", "window|is_maximized", "window|is_minimized",
    "window|is_always_on_top", "window|activity_name", "window|scene_identifier",
    "window|toggle_maximize",
};

// The `overlay` flag sets six properties at once: an overlay window is not centred, resizable,
// focused or decorated, and it stays on top and off the taskbar.
platform::WindowDef window(std::string label, std::string page, std::string title,
                           uint32_t width, uint32_t height,
                           std::optional<platform::Size> min_size, bool overlay, bool shadow) {
  platform::WindowDef def;
  def.label = std::move(label);
  def.page = std::move(page);
  def.title = std::move(title);
  def.width = width;
  def.height = height;
  def.min_size = min_size;
  def.centered = !overlay;
  def.resizable = !overlay;
  def.focused = !overlay;
  def.decorations = !overlay;
  def.always_on_top = overlay;
  def.skip_taskbar = overlay;
  def.shadow = shadow;
  def.transparent = true;
  // Every window starts hidden; `show_settings_window` shows the main one with `show`.
  def.visible = false;
  return def;
}

// The identifier is "<label>-capability" and applies to that one window. The extras come after the
// shared list, so "ask" ends with 93 permissions: the 92 shared ones and "window|start_dragging".
platform::Capability capability(const std::string& label, std::vector<std::string> extra) {
  platform::Capability cap;
  cap.identifier = label + "-capability";
  cap.windows = {label};
  cap.permissions.assign(kCorePermissions.begin(), kCorePermissions.end());
  cap.permissions.insert(cap.permissions.end(), extra.begin(), extra.end());
  return cap;
}

// Accepts exactly three dot-separated runs of ASCII digits. "1.2.3" gives 3 parts; "1.2" stops at
// 2; "1.2." fails at the trailing-dot check; "" never enters the loop and has 0 parts. Leading
// zeros such as "01.0.0" pass.
bool is_version(const std::string& v) {
  int parts = 0;
  size_t i = 0;
  while (i < v.size()) {
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    // An empty run, from a leading dot, a double dot or a non-digit character.
    if (i == start) return false;
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.') return false;
    ++i;
    // A trailing dot.
    if (i == v.size()) return false;
  }
  return parts == 3;
}

}  // namespace

// A view of the static array, so it stays valid for the whole program.
std::span<const char* const> core_permissions() { return kCorePermissions; }

platform::AppConfig build_manifest() {
  platform::AppConfig c;
  c.product_name = "Vokari";
  c.version = build::identity().version;
  c.identifier = "com.vokari.app";
  c.description = "Vokari — native AI-stemmeassistent (push-to-talk diktering)";
  c.package_name = "vokari";
  c.author = "Vokari";
  // Each label here must also appear in the capabilities below, or `validate_manifest` refuses the
  // manifest.
  c.windows = {
      window("main", "index.html", "Vokari", 920, 720, platform::Size{760, 560}, false, true),
      window("indicator", "indicator.html", "Vokari indicator", 360, 64, std::nullopt, true,
             false),
      window("ask", "ask.html", "Vokari AI", 460, 340, platform::Size{460, 200}, true, true),
      window("reminder", "reminder.html", "Vokari påmindelse", 380, 120, std::nullopt, true,
             true),
  };
  c.csp = kCsp;
  c.capabilities = {
      capability("main", {"dialog|open"}),
      capability("indicator", {}),
      capability("ask", {"window|start_dragging"}),
      capability("reminder", {}),
  };
  c.updater.endpoints = {build::identity().update_endpoint};
  c.updater.pubkey = build::identity().update_pubkey;
  // Plain HTTP to a loopback address is allowed only when the build identity says so.
  c.updater.allow_loopback_http = build::identity().update_loopback_http;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.window_icon = window_icon();
  // The bundle's sizes (32, 128, 128 at twice the density), and those of
  // menus and panels.
  for (uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    c.app_icon.push_back(application_icon(size));
  }
  return c;
}

// Checks run in order and stop at the first failure. The version comes first, then the identifier,
// then each window's label and page, then the windows named by capabilities.
Result<void> validate_manifest(const platform::AppConfig& config) {
  if (!is_version(config.version)) return fail("invalid version \"" + config.version + "\"");
  if (config.identifier.empty()) return fail("no identifier");
  std::set<std::string> labels;
  for (const auto& w : config.windows) {
    if (w.label.empty() || w.page.empty()) return fail("a window without label or page");
    // `insert` reports false for a label already seen.
    if (!labels.insert(w.label).second) return fail("window " + w.label + " is defined twice");
  }
  for (const auto& cap : config.capabilities) {
    for (const auto& label : cap.windows) {
      if (!labels.contains(label)) {
        return fail("capability " + cap.identifier + " names no window: " + label);
      }
    }
  }
  return {};
}

platform::Image application_icon(uint32_t size) {
  // Five white bars, as in the menu-bar icon, on a rounded accent square,
  // drawn on a grid of 32 units; edges are smoothed by 4 x 4 supersampling.
  constexpr double kUnits = 32;
  // The corner radius of the square, in grid units.
  constexpr double kRadius = 7.0;
  struct Bar {
    int x;
    int height;
  };
  // `x` is a bar's left edge; each bar is 3 units wide and centred vertically. The bar {15, 18}
  // covers y from 7 to 25.
  constexpr std::array<Bar, 5> kBars{{{5, 6}, {10, 12}, {15, 18}, {20, 10}, {25, 4}}};
  // Clamping finds the nearest point of the inner rectangle 7..25, and the point is inside when it
  // lies within the radius of it. (0, 0) clamps to (7, 7), 98 > 49, so it is outside; (16, 1)
  // clamps to (16, 7), 36 <= 49, so it is inside.
  auto in_square = [&](double x, double y) {
    double cx = std::clamp(x, kRadius, kUnits - kRadius);
    double cy = std::clamp(y, kRadius, kUnits - kRadius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
  };
  auto in_bar = [&](double x, double y) {
    for (const Bar& b : kBars) {
      double top = kUnits / 2.0 - b.height / 2.0;
      if (x >= b.x && x < b.x + 3 && y >= top && y < top + b.height) return true;
    }
    return false;
  };
  // A pixel of the square, away from its corners, that lies wholly inside or
  // outside each bar: all its samples fall alike.
  auto alike = [&](double x0, double y0, double x1, double y1) -> std::optional<bool> {
    // A pixel inside the band x 7..25 or y 7..25 misses every rounded corner, so it lies wholly in
    // the square.
    const bool inside = (x0 >= kRadius && x1 <= kUnits - kRadius) ||
                        (y0 >= kRadius && y1 <= kUnits - kRadius);
    if (!inside) return std::nullopt;
    for (const Bar& b : kBars) {
      double top = kUnits / 2.0 - b.height / 2.0;
      if (x0 >= b.x && x1 <= b.x + 3 && y0 >= top && y1 <= top + b.height) return true;
      // The pixel partly overlaps a bar, so it must be sampled.
      if (x1 > b.x && x0 < b.x + 3 && y1 > top && y0 < top + b.height) return std::nullopt;
    }
    return false;
  };
  // Grid units per pixel: 2 at 16 pixels, 0.125 at 256.
  const double unit = kUnits / size;
  platform::Image image{size, size, std::vector<uint8_t>(size_t{size} * size * 4)};
  for (uint32_t py = 0; py < size; ++py) {
    for (uint32_t px = 0; px < size; ++px) {
      int square = 0;
      int bar = 0;
      // The fast path counts as if all 16 samples fell in the square, and in a bar when `*in` is
      // true.
      if (auto in = alike(px * unit, py * unit, (px + 1) * unit, (py + 1) * unit)) {
        square = 16;
        bar = *in ? 16 : 0;
      } else {
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            // Each sample sits at the centre of one of the 4 x 4 subcells.
            double x = (px + (sx + 0.5) / 4) * unit;
            double y = (py + (sy + 0.5) / 4) * unit;
            if (in_square(x, y)) {
              ++square;
              if (in_bar(x, y)) ++bar;
            }
          }
        }
      }
      // The share of the square's samples that fall in a bar; a pixel wholly outside the square
      // gets 0 instead of a division by zero.
      double white = square == 0 ? 0.0 : double(bar) / square;
      uint8_t* p = &image.rgba[(size_t{py} * size + px) * 4];
      // Colour runs from the accent (0x00, 0x7a, 0xff) to white by `white`. Alpha is the square's
      // coverage and is not multiplied into the colour: 8 of 16 samples give lround(127.5) = 128.
      p[0] = static_cast<uint8_t>(std::lround(0x00 + white * (255 - 0x00)));
      p[1] = static_cast<uint8_t>(std::lround(0x7a + white * (255 - 0x7a)));
      p[2] = static_cast<uint8_t>(std::lround(0xff));
      p[3] = static_cast<uint8_t>(std::lround(255.0 * square / 16));
    }
  }
  return image;
}

// The same drawing at 32 pixels.
platform::Image window_icon() { return application_icon(32); }

}  // namespace vokari::app
