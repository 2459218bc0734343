// A stand-in for a panel's status notifier watcher on the session bus, so
// that the program's indicator registers as it does on a desktop instead of
// falling back to an X11 tray icon that nothing shows. It stands in for the
// panel's host too: it says a host is registered.
//
//   e2e_sni_watcher --ready-fd N [--no-host]
// writes a line to fd N once it serves. With --no-host it is a watcher that
// no panel hosts, as a desktop daemon's beside a window manager. SIGUSR1
// registers its host, or unregisters it when it has one, with the signals a
// watcher sends. It ends when the session bus goes away.

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "org.kde.StatusNotifierWatcher";
const char kPath[] = "/StatusNotifierWatcher";
const char kInterface[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

std::vector<std::string> g_items;
int g_ready_fd = -1;
bool g_host = true;
GDBusConnection* g_bus = nullptr;

void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item registers by its object path; the bus name is the sender's.
    g_items.push_back(std::string(sender) + (service[0] == '/' ? service : ""));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError**, gpointer) {
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : g_items) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(g_host);
  }
  return g_variant_new_int32(0);
}

gboolean toggle_host(gpointer) {
  g_host = !g_host;
  if (g_bus != nullptr) {
    g_dbus_connection_emit_signal(
        g_bus, nullptr, kPath, kName,
        g_host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
        nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void acquired_bus(GDBusConnection* connection, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
  g_bus = connection;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void acquired_name(GDBusConnection*, const gchar*, gpointer) {
  if (g_ready_fd >= 0) {
    if (::write(g_ready_fd, "ready\n", 6) < 0) std::exit(1);
    ::close(g_ready_fd);
    g_ready_fd = -1;
  }
}

// Lost before it was ours: another watcher serves the bus already.
void lost_name(GDBusConnection* connection, const gchar* name, gpointer) {
  const bool served = connection != nullptr && g_ready_fd >= 0;
  if (served) acquired_name(connection, name, nullptr);
  std::exit(served ? 0 : 1);
}

[[noreturn]] void serve() {
  g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, acquired_bus,
                 acquired_name, lost_name, nullptr, nullptr);
  g_unix_signal_add(SIGUSR1, toggle_host, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_host = argc == 4 && std::strcmp(argv[3], "--no-host") == 0;
  if ((argc != 3 && !no_host) || std::strcmp(argv[1], "--ready-fd") != 0) {
    std::fprintf(stderr, "usage: e2e_sni_watcher --ready-fd N [--no-host]\n");
    return 2;
  }
  g_ready_fd = std::atoi(argv[2]);
  g_host = !no_host;
  serve();
}
