#include "platform/linux/status_item.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <chrono>
#include <map>
#include <utility>

#include "core/diag.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/panel_icon.h"
#include "platform/linux/panel_watch.h"
#include "platform/linux/tray_icon.h"

namespace vokari::platform {

struct IndicatorStatusItem::State {
  GtkShell* shell = nullptr;
  GDBusConnection* bus = nullptr;
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_menu;
  std::function<void(bool)> on_shown;
  std::string tooltip;
  std::string icon_name;
  std::map<std::string, PanelIcon> written;  // by name, the icons this process wrote
  std::unique_ptr<PanelWatch> panel;
  std::atomic<bool> shown{true};

  // The indicator owns the menu and drops it with itself.
  ~State() {
    panel.reset();
    if (indicator != nullptr) g_object_unref(indicator);
    if (bus != nullptr) g_object_unref(bus);
  }
};

namespace {

using Activated = std::function<void(const std::string&)>;

void on_activate(GtkMenuItem* item, void* activated_ptr) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vokari-id"));
  (*static_cast<Activated*>(activated_ptr))(id == nullptr ? "" : id);
}

void fill_menu(GtkMenuShell* shell, const Menu& menu, Activated* activated) {
  for (const MenuItem& item : menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill_menu(GTK_MENU_SHELL(sub), item.children, activated);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Item:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItem::Kind::Item || item.kind == MenuItem::Kind::Check) {
      g_object_set_data_full(G_OBJECT(widget), "vokari-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&on_activate), activated);
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

void free_activated(void* p) { delete static_cast<Activated*>(p); }

// A panel that starts with the desktop may come a little after the program.
constexpr auto kPanelPatience = std::chrono::seconds(3);

void apply_icon(IndicatorStatusItem::State& s, const Icon& icon, bool as_template) {
  const std::string name = panel_icon_name(icon, as_template);
  auto known = s.written.find(name);
  if (known == s.written.end()) {
    Result<const PrivateFolder*> icons = s.shell->icon_folder();
    if (!icons) return;
    Result<PanelIcon> written = write_panel_icon(**icons, icon, as_template);
    if (!written) {
      diag::line("kan ikke skrive menulinjens ikon: " + written.error().message());
      return;
    }
    known = s.written.emplace(name, std::move(*written)).first;
  }
  const PanelIcon& panel_icon = known->second;
  s.icon_name = panel_icon.name;
  // The path first: a panel looks the name up in it. Each icon has a path
  // of its own, so a panel reads its folder anew when the icon changes.
  app_indicator_set_icon_theme_path(s.indicator, panel_icon.theme_path.c_str());
  app_indicator_set_icon_full(s.indicator, panel_icon.name.c_str(), s.tooltip.c_str());
}

void apply_menu(IndicatorStatusItem::State& s, const Menu& menu) {
  auto activated = [shell = s.shell, on_menu = s.on_menu](const std::string& id) {
    // Deferred: the handler may rebuild the menu that is still being activated.
    if (on_menu) shell->queue().post([on_menu, id] { on_menu(id); });
  };
  // The indicator takes the new menu's floating reference and drops the
  // previous menu itself.
  app_indicator_set_menu(s.indicator, GTK_MENU(build_gtk_menu(menu, activated)));
}

}  // namespace

GtkWidget* build_gtk_menu(const Menu& menu, const Activated& activated) {
  GtkWidget* root = gtk_menu_new();
  auto* handler = new Activated(activated);
  // The handler lives as long as the menu.
  g_object_set_data_full(G_OBJECT(root), "vokari-activated", handler, &free_activated);
  fill_menu(GTK_MENU_SHELL(root), menu, handler);
  return root;
}

IndicatorStatusItem::IndicatorStatusItem(GtkShell& shell, std::shared_ptr<State> state)
    : shell_(shell), state_(std::move(state)) {}

IndicatorStatusItem::~IndicatorStatusItem() {
  // The widgets go on the main thread.
  shell_.queue().run_or_post([state = std::move(state_)]() mutable { state.reset(); });
}

Result<std::unique_ptr<StatusItem>> IndicatorStatusItem::create(GtkShell& shell,
                                                                StatusItemSpec spec) {
  auto state = std::make_shared<State>();
  state->shell = &shell;
  state->on_menu = std::move(spec.on_menu);
  state->on_shown = std::move(spec.on_shown);
  state->tooltip = spec.tooltip;
  std::string id = shell.config().identifier.empty() ? std::string("vokari")
                                                            : shell.config().identifier;
  // The indicator asks for the session bus and, apart from that, watches for
  // the panels' watcher; should the watcher be found first, it has no bus to
  // register on, says so in a GLib critical and never shows. With the bus
  // connected beforehand, its own request needs no round trip to the bus and
  // comes back first.
  GError* error = nullptr;
  state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  state->indicator = new_indicator(id.c_str());
  if (state->indicator == nullptr) return fail("cannot create the status item");
  app_indicator_set_title(state->indicator, spec.tooltip.c_str());
  if (spec.icon) apply_icon(*state, *spec.icon, spec.icon_template);
  apply_menu(*state, spec.menu);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The state owns the watch, which reports on the main thread only.
  state->panel = std::make_unique<PanelWatch>(kPanelPatience, state->indicator,
                                              [s = state.get()](bool shown) {
                                                s->shown.store(shown);
                                                if (s->on_shown) s->on_shown(shown);
                                              });
  return std::unique_ptr<StatusItem>(new IndicatorStatusItem(shell, std::move(state)));
}

Result<void> IndicatorStatusItem::on_main(std::function<void(State&)> op) {
  shell_.queue().run_or_post([state = state_, op = std::move(op)] { op(*state); });
  return {};
}

Result<void> IndicatorStatusItem::set_menu(const Menu& menu) {
  return on_main([menu](State& s) { apply_menu(s, menu); });
}

Result<void> IndicatorStatusItem::set_tooltip(std::string_view tooltip) {
  return on_main([tooltip = std::string(tooltip)](State& s) {
    s.tooltip = tooltip;
    app_indicator_set_title(s.indicator, tooltip.c_str());
    if (!s.icon_name.empty()) {
      app_indicator_set_icon_full(s.indicator, s.icon_name.c_str(), tooltip.c_str());
    }
  });
}

Result<void> IndicatorStatusItem::set_icon(const Icon& icon, bool as_template) {
  return on_main([icon, as_template](State& s) { apply_icon(s, icon, as_template); });
}

bool IndicatorStatusItem::shown() const { return state_->shown.load(); }

}  // namespace vokari::platform
