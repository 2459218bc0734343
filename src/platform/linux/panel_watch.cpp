/*
 * Decides whether the desktop shows the status item by combining the session bus with the tray
 * icon. A name watch on the status notifier watcher subscribes, on its first appearance, to its
 * signals and reads its IsStatusNotifierHostRegistered property, again on each registration
 * signal; each answer lands in host_read, which calls update. update offers the tray icon when no
 * host is registered and reports only changes, while a timeout settles on "not shown" if nothing
 * shows first.
 */
#include "platform/linux/panel_watch.h"

#include <gio/gio.h>

#include <string>
#include <utility>

namespace vokari::platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

struct PanelWatch::Callbacks {
  static gboolean patience_over(gpointer self) {
    auto* watch = static_cast<PanelWatch*>(self);
    watch->patience_source_ = 0;
    watch->known_ = true;
    // The patience ended with nothing shown yet, so the state as it now is gets reported once,
    // even when false, and later changes go through update.
    watch->reported_ = watch->host_ || watch->tray_.embedded();
    if (watch->report_) watch->report_(watch->reported_);
    // Returning remove ends the source, which is why its id is zeroed first, so neither update nor
    // the destructor removes it again.
    return G_SOURCE_REMOVE;
  }
  static void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                               gpointer self) {
    auto* watch = static_cast<PanelWatch*>(self);
    // The connection and subscription are set up only on the first appearance; later appearances
    // only re-read the property.
    if (watch->connection_ == nullptr) {
      watch->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
      watch->host_signals_ = g_dbus_connection_signal_subscribe(
          connection, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::watcher_signal, watch, nullptr);
    }
    watch->read_host(connection);
  }
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* watch = static_cast<PanelWatch*>(self);
    watch->host_known_ = true;
    watch->host_ = false;
    watch->update();
  }
  static void watcher_signal(GDBusConnection* connection, const gchar*, const gchar*,
                             const gchar*, const gchar* member, GVariant*, gpointer self) {
    const std::string name = member;
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
      static_cast<PanelWatch*>(self)->read_host(connection);
    }
  }
  static void host_read(GObject* connection, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    // Cancelled: the watch is gone.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* watch = static_cast<PanelWatch*>(self);
    bool registered = false;
    // Any other error counts as no host, and a value that is not a boolean counts as false.
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                   g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    watch->host_known_ = true;
    watch->host_ = registered;
    watch->update();
  }
};

PanelWatch::PanelWatch(std::chrono::milliseconds patience, AppIndicator* indicator,
                       Report report)
    : report_(std::move(report)),
      tray_(indicator, [this](bool) { update(); }),
      cancellable_(g_cancellable_new()) {
  bus_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                &Callbacks::watcher_appeared, &Callbacks::watcher_vanished,
                                this, nullptr);
  patience_source_ = g_timeout_add(static_cast<guint>(patience.count()),
                                   &Callbacks::patience_over, this);
}

PanelWatch::~PanelWatch() {
  // Cancelling first makes pending property reads finish as cancelled without touching this
  // object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (patience_source_ != 0) g_source_remove(patience_source_);
  if (bus_watch_ != 0) g_bus_unwatch_name(bus_watch_);
  if (connection_ != nullptr) {
    if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_, host_signals_);
    g_object_unref(connection_);
  }
}

void PanelWatch::read_host(GDBusConnection* connection) {
  g_dbus_connection_call(connection, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
                         &Callbacks::host_read, this);
}

void PanelWatch::update() {
  // Until the bus has answered, a host may yet be there: the tray waits, so
  // that the icon does not show in it for a moment.
  if (host_known_) tray_.offer(!host_);
  const bool shown = host_ || tray_.embedded();
  if (!known_) {
    // Nothing yet: the patience decides, unless a panel comes first.
    if (!shown) return;
    known_ = true;
    // The first shown state ends the wait early, and the timer is removed so it cannot report a
    // second time.
    if (patience_source_ != 0) g_source_remove(std::exchange(patience_source_, 0));
  } else if (shown == reported_) {
    return;
  }
  reported_ = shown;
  if (report_) report_(shown);
}

}  // namespace vokari::platform
