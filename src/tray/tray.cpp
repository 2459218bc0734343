/*
 * Builds the menu-bar status item and its menu from the database and the app state, and turns menu
 * choices into actions. build makes the item once at start and may wait for the database. Later,
 * refresh posts rebuild to the main thread; rebuild reads the database only briefly and keeps the
 * old menu when it cannot. Menu ids carry their meaning: fixed names such as "quit", or "mode:"
 * and "mic:" followed by a mode id or microphone name, which on_menu_event splits off again.
 */
#include "tray/tray.h"

#include <string>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "core/diag.h"
#include "core/numbers.h"
#include "db/db.h"
#include "state/app.h"
#include "tray/icons.h"

namespace vokari::tray {

namespace {

using platform::MenuItem;

// Shown in the mode submenu's title when no listed mode has the active id.
constexpr std::string_view kFallbackModeName = "Diktering";

MenuItem item(std::string id, std::string text, bool enabled = true) {
  MenuItem m;
  m.kind = MenuItem::Kind::Item;
  m.id = std::move(id);
  m.text = std::move(text);
  m.enabled = enabled;
  return m;
}

MenuItem check(std::string id, std::string text, bool checked) {
  MenuItem m;
  m.kind = MenuItem::Kind::Check;
  m.id = std::move(id);
  m.text = std::move(text);
  m.checked = checked;
  return m;
}

MenuItem separator() {
  MenuItem m;
  m.kind = MenuItem::Kind::Separator;
  return m;
}

MenuItem submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = MenuItem::Kind::Submenu;
  m.text = std::move(text);
  m.children = std::move(children);
  return m;
}

// Two decimals with a decimal comma: 0.5 -> "0,50".
std::string kroner(double amount) {
  std::string text = fixed_decimals(amount, 2);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// The icon in each of its drawings; none when one cannot be decoded.
std::optional<platform::Icon> decode(App& app, bool recording) {
  platform::Icon icon;
  // All drawings or none: one undecodable PNG discards those already decoded, so the item never
  // gets a partial icon.
  for (std::span<const uint8_t> png : recording ? icons::recording() : icons::idle()) {
    auto image = app.shell().decode_png(png);
    if (!image) return std::nullopt;
    icon.push_back(std::move(*image));
  }
  return icon;
}

// The first report comes at start: with nothing on the desktop to show the
// item, the settings window stands in for it, and its banner says why and
// offers "Afslut". Later ones only tell the pages.
void on_shown(App& app, bool shown, bool first) {
  (void)app.shell().emit_all("tray-available", shown ? "true" : "false");
  // Every report reaches the pages as "true" or "false", but only a first report of not shown
  // opens the window.
  if (!first || shown) return;
  diag::line(
      "intet panel kan vise Vokaris ikon (ingen StatusNotifier-vært og ingen systembakke); "
      "viser indstillingsvinduet");
  actions::show_settings_window(app);
}

// What the menu shows from the database.
struct MenuData {
  state::UsageSummary usage;
  std::string mic_id;
  std::vector<db::Mode> modes;
  int64_t active = 1;
};

MenuData read_menu_data(db::Connection& c) {
  MenuData d;
  d.usage = db::usage_summary(c);
  // A missing setting reads as "", the system default that the "mic:" item marks.
  d.mic_id = db::get_setting(c, "mic_id").value_or("");
  // A failed mode listing gives an empty Tilstand submenu rather than no menu.
  d.modes = db::list_modes(c).value_or(std::vector<db::Mode>{});
  d.active = actions::active_mode(c);
  return d;
}

platform::Menu menu_from(App& app, const MenuData& data) {
  auto& state = app.state();
  const std::string status = state.status_text.get();
  const bool listening = state.listening.load();
  const std::vector<std::string> mics = state.mics.get();
  const auto& [usage, mic_id, modes, active] = data;

  std::string active_name(kFallbackModeName);
  std::vector<MenuItem> mode_items;
  bool named = false;
  for (const auto& mode : modes) {
    // The title takes the first mode with the active id, while every mode with that id is still
    // checked.
    if (mode.id == active && !named) {
      active_name = mode.name;
      named = true;
    }
    mode_items.push_back(check("mode:" + std::to_string(mode.id), mode.name, mode.id == active));
  }

  std::vector<MenuItem> mic_items;
  // The bare "mic:" id selects the system default: on_menu_event passes the empty rest to
  // apply_microphone.
  mic_items.push_back(check("mic:", "Systemstandard", mic_id.empty()));
  // A saved microphone that is not among the present ones leaves no item checked.
  for (const auto& name : mics) mic_items.push_back(check("mic:" + name, name, name == mic_id));

  platform::Menu menu;
  menu.push_back(item("status_display", "Status: " + status, false));
  menu.push_back(item("usage_display", "Forbrug i dag: " + kroner(usage.today_dkk) + " kr.", false));
  menu.push_back(separator());
  menu.push_back(submenu("Tilstand: " + active_name, std::move(mode_items)));
  menu.push_back(submenu("Mikrofon", std::move(mic_items)));
  menu.push_back(check("listening", "Lyt aktiv", listening));
  menu.push_back(separator());
  menu.push_back(item("open", "Åbn Vokari"));
  menu.push_back(item("historik", "Historik"));
  menu.push_back(separator());
  menu.push_back(item("quit", "Afslut"));
  return menu;
}

void rebuild(App& app) {
  auto menu = build_menu(app);
  // A busy database leaves menu, tooltip and icon as they were.
  if (!menu) return;
  auto& state = app.state();
  auto tray = state.tray.lock();
  // Without a status item there is nothing to update.
  if (!*tray) return;
  platform::StatusItem& status_item = **tray;
  (void)status_item.set_menu(*menu);
  // The one nesting of two state locks: tray, then status text.
  std::string status = state.status_text.get();
  (void)status_item.set_tooltip("Vokari — " + status);
  // A failed decode keeps the current icon instead of blanking it.
  if (auto icon = decode(app, state.recording.load())) {
    (void)status_item.set_icon(*icon, true);
  }
}

}  // namespace

Result<platform::Menu> build_menu(App& app) {
  // Rebuilt on the main thread, so it does not wait for a locked database;
  // the menu then stays as it was until the next rebuild.
  auto data = app.state().db.briefly(read_menu_data);
  if (!data) return fail(std::move(data.error()));
  return menu_from(app, *data);
}

Result<std::unique_ptr<platform::StatusItem>> build(App& app) {
  platform::StatusItemSpec spec;
  // Built at the start, before the main loop runs: it may wait.
  spec.menu = menu_from(app, app.state().db.patiently(read_menu_data));
  spec.tooltip = "Vokari";
  if (auto icon = decode(app, false)) {
    spec.icon = std::move(*icon);
    spec.icon_template = true;
  } else if (auto window_icon = app.shell().default_window_icon()) {
    spec.icon = platform::Icon{std::move(*window_icon)};
    spec.icon_template = false;
  }
  spec.on_menu = [&app](const std::string& id) { on_menu_event(app, id); };
  // std::exchange hands back true on the first report only and leaves false for every later one.
  spec.on_shown = [&app, first = true](bool shown) mutable {
    on_shown(app, shown, std::exchange(first, false));
  };
  return app.shell().create_status_item(std::move(spec));
}

void on_menu_event(App& app, const std::string& id) {
  // Both open the settings window; the menu does not choose a page.
  if (id == "open" || id == "historik") {
    actions::show_settings_window(app);
    return;
  }
  if (id == "quit") {
    app.shell().exit(0);
    return;
  }
  if (id == "listening") {
    auto& listening = app.state().listening;
    // Flips the flag; refresh then redraws the Lyt aktiv check mark from it.
    listening.store(!listening.load());
    refresh(app);
    return;
  }
  constexpr std::string_view kMode = "mode:";
  constexpr std::string_view kMic = "mic:";
  if (id.starts_with(kMode)) {
    // An id whose rest is not a number, such as "mode:x", is ignored.
    if (auto mode = parse_i64(std::string_view(id).substr(kMode.size()))) {
      actions::apply_mode(app, *mode);
    }
    return;
  }
  if (id.starts_with(kMic)) {
    actions::apply_microphone(app, std::string_view(id).substr(kMic.size()));
  }
}

void refresh(App& app) {
  (void)app.shell().run_on_main([&app] { rebuild(app); });
}

bool shown(App& app) {
  auto tray = app.state().tray.lock();
  return *tray == nullptr || (*tray)->shown();
}

}  // namespace vokari::tray
