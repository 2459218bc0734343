// Settings, device, permission and system commands.

#include <optional>
#include <string>

#include "actions/actions.h"
#include "app/identity.h"
#include "audio/recorder.h"
#include "autostart/autostart.h"
#include "commands/handlers.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/secret.h"
#include "http/url.h"
#include "state/app.h"
#include "tray/tray.h"

namespace vokari::commands {

namespace {

constexpr char kEndpointRefused[] = "Endpoint skal starte med https:// (http:// kun for localhost).";
constexpr char kHttpsOnly[] = "kun https-links kan åbnes";

}  // namespace

Result<db::SettingsMap> get_settings(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return db::get_all_settings(c); });
}

Result<void> update_setting(App& app, std::string key, std::string value) {
  // Only base_url is checked. Any other key and its value are stored as sent.
  if (key == "base_url" && !http::https_or_loopback(value)) return fail(kEndpointRefused);
  return app.state().db.briefly([&](db::Connection& c) { return db::set_setting(c, key, value); });
}

Result<void> set_ptt_key(App& app, std::string key) {
  auto& state = app.state();
  // The flag is set before the database write, so the running program uses the new key even if
  // storing it fails.
  state.ptt_right_option.store(key == "right_option");
  return state.db.briefly([&](db::Connection& c) { return db::set_setting(c, "ptt_key", key); });
}

Result<void> set_autostart(App& app, bool enabled) {
  // The system change comes first. If it fails, its error is the answer and the setting is not
  // written.
  if (auto changed = autostart::set_enabled(app, enabled); !changed) return changed;
  const char* value = enabled ? "true" : "false";
  return app.state().db.briefly(
      [&](db::Connection& c) { return db::set_setting(c, "autostart", value); });
}

void set_microphone(App& app, std::string device) { actions::apply_microphone(app, device); }

void ensure_mic(App& app) {
  auto& state = app.state();
  auto device = state.db.briefly([](db::Connection& c) { return db::preferred_mic(c); });
  // Unread, the recorder keeps the device it has.
  if (device) state.recorder->set_device(std::move(*device));
}

std::vector<std::string> list_microphones(App& app) {
  auto names = audio::list_input_devices(app.platform().audio());
  // The names are also kept in state.mics, besides being returned to the page.
  app.state().mics.set(names);
  return names;
}

bool has_api_key(App& app) {
  // A failed database read answers false, the same as when no key is stored.
  return app.state()
      .db.briefly([](db::Connection& c) { return secret::get_key(c).has_value(); })
      .value_or(false);
}

Result<void> clear_api_key(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return secret::clear_key(c); });
}

state::UsageSummary get_usage_summary(App& app) {
  // A failed read answers an empty default summary instead of an error.
  return app.state()
      .db.briefly([](db::Connection& c) { return db::usage_summary(c); })
      .value_or(state::UsageSummary{});
}

Result<void> reset_usage(App& app) {
  auto& state = app.state();
  auto reset = state.db.briefly([&](db::Connection& c) {
    auto emptied = db::reset_usage(c);
    // Still in the hold: no row of older work is written after it.
    if (emptied) ++state.usage_clears;
    return emptied;
  });
  // As with modes, the tray is refreshed only after the reset succeeded.
  if (reset) tray::refresh(app);
  return reset;
}

bool accessibility_ok(App& app) { return app.platform().keys().accessibility_trusted(false); }

bool wayland_session(App& app) { return app.platform().keys().wayland_session(); }

bool tray_available(App& app) { return tray::shown(app); }

// Goes through the tray's menu handler with "quit", so quitting from a page takes the same path as
// the menu item.
void quit_app(App& app) { tray::on_menu_event(app, "quit"); }

// The opener's result is dropped; the page gets null either way.
void open_microphone_settings(App& app) { (void)app.platform().opener().open_sound_settings(); }

void open_accessibility_settings(App& app) {
  (void)app.platform().opener().open_accessibility_settings();
}

Result<void> open_url(App& app, std::string url) {
  const std::string_view t = unicode::trim(url);
  if (!unicode::ascii_lower(t).starts_with("https://")) return fail(kHttpsOnly);
  (void)app.platform().opener().open(t);
  // Success means only that the URL passed the check, not that anything opened it.
  return {};
}

std::string app_version(App&) { return build::identity().version; }

}  // namespace vokari::commands
