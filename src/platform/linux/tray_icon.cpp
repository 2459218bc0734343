#include "platform/linux/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <utility>

namespace vokari::platform {

namespace {

// The system tray's only widget is GTK 3's status icon, deprecated with the
// trays themselves.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The tray draws the icon itself, as it is: it gets the "-panel" drawing
// (see panel_icon.h), which no tray recolours. Shown while offered and the
// indicator is not passive.
void show_icon(AppIndicator* indicator, GtkStatusIcon* icon, bool offered) {
  if (const char* path = app_indicator_get_icon_theme_path(indicator)) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gtk_icon_theme_get_search_path(theme, &paths, nullptr);
    const bool known = paths != nullptr && g_strv_contains(paths, path);
    g_strfreev(paths);
    if (!known) gtk_icon_theme_append_search_path(theme, path);
  }
  const char* name = app_indicator_get_icon(indicator);
  if (name != nullptr && *name != '\0') {
    GIcon* themed = g_themed_icon_new_with_default_fallbacks((std::string(name) + "-panel").c_str());
    gtk_status_icon_set_from_gicon(icon, themed);
    g_object_unref(themed);
  }
  const char* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_tooltip_text(icon, title);
  gtk_status_icon_set_visible(
      icon, offered && app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

// A click of either button opens the indicator's own menu, as a panel's does.
void open_menu(GtkStatusIcon*, gpointer indicator) {
  GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
  if (menu != nullptr) gtk_menu_popup_at_pointer(menu, nullptr);
}
void open_menu_at(GtkStatusIcon* icon, guint, guint, gpointer indicator) {
  open_menu(icon, indicator);
}

// Unlike the library's, gives the status icon no name: setting one rebuilds
// the icon's window, and once a tray embeds that window GDK counts one more
// thaw of its updates than freezes and says so with a critical warning.
GtkStatusIcon* new_status_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  gtk_status_icon_set_title(icon, app_indicator_get_id(indicator));
  g_signal_connect(icon, "activate", G_CALLBACK(&open_menu), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&open_menu_at), indicator);
  return icon;
}

bool is_embedded(GtkStatusIcon* icon) { return gtk_status_icon_is_embedded(icon) != FALSE; }

G_GNUC_END_IGNORE_DEPRECATIONS

// No fallback of the library's: the tray icon is offered where no host is.
void class_init(gpointer klass, gpointer) {
  auto* indicator = static_cast<AppIndicatorClass*>(klass);
  indicator->fallback = nullptr;
  indicator->unfallback = nullptr;
}

GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "VokariIndicator", sizeof(AppIndicatorClass), &class_init,
      sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

AppIndicator* new_indicator(const char* id) {
  return APP_INDICATOR(g_object_new(indicator_type(), "id", id, "category", "ApplicationStatus",
                                    "icon-name", "", nullptr));
}

struct TrayIcon::Callbacks {
  static void changed(TrayIcon* tray) { show_icon(tray->indicator_, tray->icon_, tray->offered_); }
  static void on_change(AppIndicator*, gpointer tray) { changed(static_cast<TrayIcon*>(tray)); }
  static void on_text(AppIndicator*, const gchar*, gpointer tray) {
    changed(static_cast<TrayIcon*>(tray));
  }
  static void on_title(GObject*, GParamSpec*, gpointer tray) {
    changed(static_cast<TrayIcon*>(tray));
  }
  static void embedded_changed(GObject*, GParamSpec*, gpointer self) {
    auto* tray = static_cast<TrayIcon*>(self);
    if (tray->embedded_) tray->embedded_(tray->embedded());
  }
};

TrayIcon::TrayIcon(AppIndicator* indicator, Embedded embedded)
    : indicator_(indicator), embedded_(std::move(embedded)) {}

TrayIcon::~TrayIcon() {
  if (icon_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(indicator_, this);
  g_signal_handlers_disconnect_by_data(icon_, this);
  offered_ = false;
  Callbacks::changed(this);
  g_object_unref(icon_);
}

// Made once and then shown or hidden: a hidden status icon leaves the tray
// altogether, and GTK loses a few bytes with each one it makes.
void TrayIcon::offer(bool offered) {
  if (offered == offered_) return;
  offered_ = offered;
  if (icon_ == nullptr) {
    icon_ = new_status_icon(indicator_);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(&Callbacks::on_change),
                     this);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(&Callbacks::on_text),
                     this);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_NEW_ICON_THEME_PATH,
                     G_CALLBACK(&Callbacks::on_text), this);
    g_signal_connect(indicator_, "notify::title", G_CALLBACK(&Callbacks::on_title), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(&Callbacks::embedded_changed), this);
  }
  // Quiet meanwhile: the caller asks embedded() itself.
  g_signal_handlers_block_matched(icon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  Callbacks::changed(this);
  g_signal_handlers_unblock_matched(icon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

bool TrayIcon::embedded() const { return offered_ && is_embedded(icon_); }

}  // namespace vokari::platform
