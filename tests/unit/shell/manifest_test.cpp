/*
 * Checks app::build_manifest: its capability lists, its identity, icons and updater settings, its
 * four window definitions, and its content security policy. validate_manifest must accept the
 * built manifest and refuse it after any one of several single changes. Each test builds its own
 * manifest, so no test depends on another's state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/manifest.h"

namespace vokari::app {
namespace {

TEST(Manifest, EveryCapabilityHoldsTheSameCorePermissionsAndItsExtras) {
  // A std::set drops repeated entries, so a size of 92 means the core list holds 92 distinct
  // permissions; a duplicate would make the set smaller.
  std::set<std::string> core(core_permissions().begin(), core_permissions().end());
  EXPECT_EQ(core.size(), 92u) << "a core permission is listed twice";

  const platform::AppConfig config = build_manifest();
  // There are four capabilities, each bound to exactly one window.
  ASSERT_EQ(config.capabilities.size(), 4u);
  for (const auto& cap : config.capabilities) {
    SCOPED_TRACE(cap.identifier);
    ASSERT_EQ(cap.windows.size(), 1u);
    std::set<std::string> granted(cap.permissions.begin(), cap.permissions.end());
    // Same duplicate check for each capability's own list: no permission is granted twice.
    EXPECT_EQ(granted.size(), cap.permissions.size());
    std::set<std::string> extra;
    for (const auto& p : granted) {
      if (!core.contains(p)) extra.insert(p);
    }
    // extra holds what is not core, so granted minus extra counts the core permissions present. A
    // result of 92 means every capability carries all of them.
    EXPECT_EQ(granted.size() - extra.size(), 92u);
    const std::string& window = cap.windows[0];
    std::set<std::string> expected;
    // Only main and ask get extras. For indicator and reminder, expected stays empty, so any extra
    // permission fails.
    if (window == "main") expected = {"dialog|open"};
    if (window == "ask") expected = {"window|start_dragging"};
    EXPECT_EQ(extra, expected);
  }
}

TEST(Manifest, IdentityIconsAndUpdater) {
  const platform::AppConfig c = build_manifest();
  EXPECT_EQ(c.product_name, "Vokari");
  EXPECT_EQ(c.version, "1.0.3");
  EXPECT_EQ(c.identifier, "com.vokari.app");
  EXPECT_EQ(c.description, "Vokari — native AI-stemmeassistent (push-to-talk diktering)");
  EXPECT_EQ(c.package_name, "vokari");
  EXPECT_EQ(c.author, "Vokari");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  ASSERT_TRUE(c.window_icon.has_value());
  EXPECT_EQ(c.window_icon->width, 32u);
  EXPECT_EQ(c.window_icon->height, 32u);
  // A 32×32 RGBA image is 32 × 32 × 4 = 4096 bytes.
  EXPECT_EQ(c.window_icon->rgba.size(), 32u * 32u * 4u);

  // The same drawing for the desktop's icon theme, at each size drawn anew:
  // clear corners, the accent between the bars, white inside the middle one.
  std::vector<uint32_t> sizes;
  for (const platform::Image& icon : c.app_icon) {
    SCOPED_TRACE(icon.width);
    sizes.push_back(icon.width);
    ASSERT_EQ(icon.height, icon.width);
    ASSERT_EQ(icon.rgba.size(), size_t{icon.width} * icon.width * 4);
    // Maps a point on a 32-unit design grid to the icon's own pixels and packs the bytes R, G, B,
    // A into one value, so & 0xff is the alpha. On the 64 px icon, (9, 16) reads pixel (18, 32).
    auto pixel = [&](double ux, double uy) {
      const size_t x = static_cast<size_t>(ux / 32 * icon.width);
      const size_t y = static_cast<size_t>(uy / 32 * icon.width);
      const uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    EXPECT_EQ(pixel(0, 0) & 0xff, 0u);
    // 31.9 rather than 32 keeps the scaled index inside the image; 32 would index one column past
    // the last.
    EXPECT_EQ(pixel(31.9, 31.9) & 0xff, 0u);
    EXPECT_EQ(pixel(9, 16), 0x007affffu);
    EXPECT_EQ(pixel(16, 16), 0xffffffffu);
    // The 32 px theme icon must be byte-for-byte the window icon.
    if (icon.width == 32) {
      EXPECT_EQ(icon.rgba, c.window_icon->rgba);
    }
  }
  // The sizes must appear in this ascending order, not merely as a set.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 128, 256}));

  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
  // The key is checked only for its length and for the base64 alphabet; its content is not
  // inspected.
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.pubkey.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(Manifest, FourHiddenTransparentWindowsWithTheirSizesAndFlags) {
  struct Expected {
    std::string label, page, title;
    uint32_t width, height;
    std::optional<platform::Size> min;
    // One flag per WindowDef field. on_top is compared with always_on_top.
    bool centered, resizable, focused, decorations, on_top, skip_taskbar, shadow;
  };
  // In this order; sizes in logical points.
  const std::vector<Expected> expected = {
      {"main", "index.html", "Vokari", 920, 720, platform::Size{760, 560},
       true, true, true, true, false, false, true},
      {"indicator", "indicator.html", "Vokari indicator", 360, 64, std::nullopt,
       false, false, false, false, true, true, false},
      {"ask", "ask.html", "Vokari AI", 460, 340, platform::Size{460, 200},
       false, false, false, false, true, true, true},
      {"reminder", "reminder.html", "Vokari påmindelse", 380, 120, std::nullopt,
       false, false, false, false, true, true, true},
  };
  const platform::AppConfig c = build_manifest();
  // Windows are compared by index, so the manifest's window order is part of what is checked.
  ASSERT_EQ(c.windows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const platform::WindowDef& w = c.windows[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.page, e.page);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.min_size.has_value(), e.min.has_value());
    // Min sizes are compared only when both exist; a presence mismatch has already failed the line
    // above.
    if (w.min_size && e.min) {
      EXPECT_EQ(w.min_size->width, e.min->width);
      EXPECT_EQ(w.min_size->height, e.min->height);
    }
    EXPECT_EQ(w.centered, e.centered);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.focused, e.focused);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.always_on_top, e.on_top);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.shadow, e.shadow);
    // Every window is transparent and starts hidden.
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.visible);
  }
}

// Each directive on its own, so that a failure names the one that changed.
TEST(Manifest, SecurityPolicyHoldsExactlyItsDirectives) {
  const std::vector<std::string> directives = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      "connect-src ipc: http://ipc.localhost",
      "object-src 'none'",
      "base-uri 'none'",
      "frame-ancestors 'none'",
  };
  const std::string csp = build_manifest().csp;
  std::vector<std::string> found;
  // Splits on "; ". For "a; b", "a" is taken at 0 and at becomes 3, then "b" is taken and at
  // becomes 6, which ends the loop. A trailing "; " would leave at equal to size and add an empty
  // last directive, which fails the comparison.
  for (size_t at = 0; at <= csp.size();) {
    size_t end = csp.find("; ", at);
    if (end == std::string::npos) end = csp.size();
    found.push_back(csp.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(found, directives) << csp;
}

TEST(Manifest, ValidationCatchesBuildDefects) {
  platform::AppConfig good = build_manifest();
  EXPECT_TRUE(validate_manifest(good));

  // Copies the good manifest, applies one change, and reports whether validation still passes.
  auto with = [&](auto change) {
    platform::AppConfig c = good;
    change(c);
    return validate_manifest(c).has_value();
  };
  // A version with only two parts, a trailing dash or a leading letter is refused.
  EXPECT_FALSE(with([](auto& c) { c.version = "1.0"; }));
  EXPECT_FALSE(with([](auto& c) { c.version = "1.0.3-"; }));
  EXPECT_FALSE(with([](auto& c) { c.version = "v1.0.3"; }));
  // A repeated window label is refused.
  EXPECT_FALSE(with([](auto& c) { c.windows.push_back(c.windows[0]); }));
  // A capability naming a window that is not defined is refused.
  EXPECT_FALSE(with([](auto& c) { c.capabilities[0].windows = {"settings"}; }));
  // A window with an empty page is refused.
  EXPECT_FALSE(with([](auto& c) { c.windows[1].page.clear(); }));
}

}  // namespace
}  // namespace vokari::app

namespace vokari::app {
namespace {

// Repeats the updater checks of IdentityIconsAndUpdater and adds that loopback http is off in the
// program's own manifest.
TEST(Manifest, TheProgramsUpdaterTakesOneHttpsFeedAndItsKeyFromTheBuild) {
  const platform::AppConfig config = build_manifest();
  EXPECT_EQ(config.version, "1.0.3");
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  // Plain http is for the updater's own test builds only.
  EXPECT_FALSE(config.updater.allow_loopback_http);
}

}  // namespace
}  // namespace vokari::app
