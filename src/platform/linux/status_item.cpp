#include "platform/linux/status_item.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/pixbuf.h"

namespace vokari::platform {

struct IndicatorStatusItem::State {
  GtkShell* shell = nullptr;
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_menu;
  std::string tooltip;
  std::string icon_name;
  std::set<std::string> written;  // icon names already on disk

  // The indicator owns the menu and drops it with itself.
  ~State() {
    if (indicator != nullptr) g_object_unref(indicator);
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

// A stable file name for an icon's pixels.
std::string icon_name_of(const Image& icon) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(icon.width >> shift));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(icon.height >> shift));
  for (uint8_t b : icon.rgba) mix(b);
  char name[32];
  std::snprintf(name, sizeof name, "vokari-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

Result<void> write_icon(const std::filesystem::path& dir, const std::string& name,
                        const Image& icon) {
  Result<GdkPixbuf*> pixbuf = pixbuf_of(icon);
  if (!pixbuf) return fail(std::move(pixbuf.error()));
  std::filesystem::path file = dir / (name + ".png");
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    g_object_unref(*pixbuf);
    return {};
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(*pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(*pixbuf);
  if (!ok) {
    std::string message = error != nullptr ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return fail(message);
  }
  // Written whole under another name, so the panel never reads half a file.
  std::filesystem::path tmp = dir / (name + ".png.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(buffer, static_cast<std::streamsize>(size));
    // Closed here, so that a failed final flush is seen before the rename.
    out.close();
    if (!out) {
      g_free(buffer);
      return fail("cannot write " + tmp.string());
    }
  }
  g_free(buffer);
  std::filesystem::rename(tmp, file, ec);
  if (ec) return fail("cannot write " + file.string() + ": " + ec.message());
  return {};
}

void apply_icon(IndicatorStatusItem::State& s, const Image& icon) {
  Result<std::filesystem::path> dir = s.shell->icon_dir();
  if (!dir) return;
  std::string name = icon_name_of(icon);
  if (!s.written.contains(name)) {
    if (!write_icon(*dir, name, icon)) return;
    s.written.insert(name);
  }
  s.icon_name = name;
  app_indicator_set_icon_theme_path(s.indicator, dir->c_str());
  app_indicator_set_icon_full(s.indicator, name.c_str(), s.tooltip.c_str());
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
  state->tooltip = spec.tooltip;
  std::string id = shell.config().identifier.empty() ? std::string("vokari")
                                                            : shell.config().identifier;
  state->indicator =
      app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (state->indicator == nullptr) return fail("cannot create the status item");
  app_indicator_set_title(state->indicator, spec.tooltip.c_str());
  if (spec.icon) apply_icon(*state, *spec.icon);
  apply_menu(*state, spec.menu);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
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

// The template flag has no meaning here: panels draw the icon as it is.
Result<void> IndicatorStatusItem::set_icon(const Image& icon, bool) {
  return on_main([icon](State& s) { apply_icon(s, icon); });
}

}  // namespace vokari::platform
