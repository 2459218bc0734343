// Settings, device, permission and system commands.

#include <optional>
#include <string>

#include "actions/actions.h"
#include "audio/recorder.h"
#include "autostart/autostart.h"
#include "commands/handlers.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/secret.h"
#include "state/app.h"
#include "tray/tray.h"
#include "vokari/build_config.h"

namespace vokari::commands {

namespace {

constexpr char kEndpointRefused[] = "Endpoint skal starte med https:// (http:// kun for localhost).";
constexpr char kHttpsOnly[] = "kun https-links kan åbnes";

}  // namespace

Result<db::SettingsMap> get_settings(App& app) {
  auto db = app.state().db.lock();
  return db::get_all_settings(*db);
}

bool endpoint_allowed(std::string_view value) {
  const std::string t = unicode::ascii_lower(unicode::trim(value));
  if (t.starts_with("https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!t.starts_with(kHttp)) return false;
  std::string_view rest = std::string_view(t).substr(kHttp.size());
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    bool ends_host = after.empty() || after.front() == ':' || after.front() == '/';
    return ends_host && host == "[::1]";
  }
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "localhost" || host == "127.0.0.1";
}

Result<void> update_setting(App& app, std::string key, std::string value) {
  if (key == "base_url" && !endpoint_allowed(value)) return fail(kEndpointRefused);
  auto db = app.state().db.lock();
  return db::set_setting(*db, key, value);
}

Result<void> set_ptt_key(App& app, std::string key) {
  auto& state = app.state();
  state.ptt_right_option.store(key == "right_option");
  auto db = state.db.lock();
  return db::set_setting(*db, "ptt_key", key);
}

Result<void> set_autostart(App& app, bool enabled) {
  if (auto changed = autostart::set_enabled(app, enabled); !changed) return changed;
  auto db = app.state().db.lock();
  return db::set_setting(*db, "autostart", enabled ? "true" : "false");
}

void set_microphone(App& app, std::string device) { actions::apply_microphone(app, device); }

void ensure_mic(App& app) {
  auto& state = app.state();
  std::optional<std::string> device;
  {
    auto db = state.db.lock();
    device = db::preferred_mic(*db);
  }
  state.recorder->set_device(std::move(device));
}

std::vector<std::string> list_microphones(App& app) {
  auto names = audio::list_input_devices(app.platform().audio());
  app.state().mics.set(names);
  return names;
}

bool has_api_key(App& app) {
  auto db = app.state().db.lock();
  return secret::get_key(*db).has_value();
}

Result<void> clear_api_key(App& app) {
  auto db = app.state().db.lock();
  return secret::clear_key(*db);
}

state::UsageSummary get_usage_summary(App& app) {
  auto db = app.state().db.lock();
  return db::usage_summary(*db);
}

Result<void> reset_usage(App& app) {
  {
    auto db = app.state().db.lock();
    if (auto reset = db::reset_usage(*db); !reset) return reset;
  }
  tray::refresh(app);
  return {};
}

bool accessibility_ok(App& app) { return app.platform().keys().accessibility_trusted(false); }

void open_microphone_settings(App& app) { (void)app.platform().opener().open_sound_settings(); }

void open_accessibility_settings(App& app) {
  (void)app.platform().opener().open_accessibility_settings();
}

Result<void> open_url(App& app, std::string url) {
  const std::string_view t = unicode::trim(url);
  if (!unicode::ascii_lower(t).starts_with("https://")) return fail(kHttpsOnly);
  (void)app.platform().opener().open(t);
  return {};
}

std::string app_version(App&) { return build::kVersion; }

}  // namespace vokari::commands
