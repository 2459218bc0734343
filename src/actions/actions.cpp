#include "actions/actions.h"

#include <optional>
#include <string>

#include "audio/recorder.h"
#include "core/numbers.h"
#include "core/unicode.h"
#include "db/db.h"
#include "state/app.h"
#include "tray/tray.h"

namespace vokari::actions {

namespace {

void settings_changed(App& app) { (void)app.shell().emit_all("settings-changed", "null"); }

}  // namespace

void apply_mode(App& app, int64_t id) {
  // Called on the main thread: a setting the file's lock keeps out is not
  // stored, and the pages and the menu, told to read again, show the old one.
  (void)app.state().db.briefly(
      [&](db::Connection& c) { return db::set_setting(c, "active_mode", std::to_string(id)); });
  settings_changed(app);
  tray::refresh(app);
}

void apply_microphone(App& app, std::string_view device) {
  auto& state = app.state();
  (void)state.db.briefly([&](db::Connection& c) { return db::set_setting(c, "mic_id", device); });
  if (unicode::is_blank(device)) {
    state.recorder->set_device(std::nullopt);
  } else {
    state.recorder->set_device(std::string(device));
  }
  settings_changed(app);
  tray::refresh(app);
}

int64_t active_mode(db::Connection& c) {
  auto text = db::get_setting(c, "active_mode");
  if (!text) return 1;
  return parse_i64(*text).value_or(1);
}

void show_settings_window(App& app) {
  if (platform::Window* main = app.shell().window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

}  // namespace vokari::actions
