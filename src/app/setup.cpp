#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "app/run.h"
#include "audio/recorder.h"
#include "autostart/autostart.h"
#include "commands/handlers.h"
#include "core/diag.h"
#include "db/db.h"
#include "http/client.h"
#include "ptt/ptt.h"
#include "reminders/reminders.h"
#include "state/app.h"
#include "tray/tray.h"
#include "windows/windows.h"

namespace vokari::run {

namespace {

// Start-up reports only an error's outermost message.
std::unexpected<Error> outermost(const Error& error) { return fail(error.message()); }

}  // namespace

Result<void> setup(App& app) {
  platform::Shell& shell = app.shell();
  (void)shell.set_accessory_policy();

  Result<db::Connection> connection = db::open(app);
  if (!connection) return outermost(connection.error());

  // On failure the connection is closed as it goes out of scope.
  auto client = http::Client::create();
  if (!client) return outermost(client.error());

  auto recorder = std::make_unique<audio::Recorder>(app.platform().audio(),
                                                    db::preferred_mic(*connection));

  app.manage(std::make_unique<state::AppState>(std::move(*connection), std::move(*client),
                                               std::move(recorder)));
  state::AppState& state = app.state();

  perm::request_mic_access(app.platform().audio());

  commands::list_microphones(app);  // stored for the tray menu

  auto item = tray::build(app);
  if (!item) return outermost(item.error());
  *state.tray.lock() = std::move(*item);

  state.ptt_right_option.store(setting_or(app, "ptt_key", "fn") == "right_option");
  ptt::start(app);

  // Where the user starts the program again once it has ended.
  if (auto entry = app.platform().menu_entry().install(); !entry) {
    diag::line(entry.error().chain());
  }

  if (setting_or(app, "autostart", "false") == "true") {
    (void)autostart::set_enabled(app, true);
  }

  reminders::start_scheduler(app);

  try {
    std::thread([&app] { auto_update_loop(app); }).detach();
  } catch (const std::system_error&) {
    diag::line("failed to spawn thread");
    std::terminate();
  }

  bool has_key = commands::has_api_key(app);

  if (platform::Window* main = shell.window("main")) {
    (void)main->apply_sidebar_background();
    if (!has_key) {
      (void)main->show();
      (void)main->set_focus();
    }
  }

  tray::refresh(app);
  return {};
}

bool on_window_event(App& app, const std::string& label, platform::WindowEvent event) {
  if (event != platform::WindowEvent::CloseRequested) return false;
  // Closed from the window manager, a window hides as its own close hides
  // it: destroyed, it could never show again.
  if (label == "main") {
    if (platform::Window* main = app.shell().window("main")) (void)main->hide();
  } else if (label == "ask") {
    windows::hide_ask(app);
  } else if (label == "reminder") {
    windows::hide_reminder(app);
  } else if (label == "indicator") {
    windows::hide_indicator(app);
  } else {
    return false;
  }
  return true;
}

}  // namespace vokari::run
