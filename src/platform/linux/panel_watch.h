#pragma once
// Where the desktop shows the status item, and whether anything does: a
// status notifier host when the watcher on the session bus says one is
// registered; else a system tray, to which the item's tray icon is offered
// (see tray_icon.h) and which shows it once it has embedded it. A watcher
// that no panel hosts shows nothing, however it took the item. Main thread
// only.

#include <chrono>
#include <functional>

#include "platform/linux/tray_icon.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace vokari::platform {

class PanelWatch {
 public:
  using Report = std::function<void(bool shown)>;

  // Reports from the main loop once it knows: at once when the item is
  // shown, else after `patience`, the time a panel started beside the
  // program gets to appear; then at every change. The indicator outlives
  // the watch.
  PanelWatch(std::chrono::milliseconds patience, AppIndicator* indicator, Report report);
  ~PanelWatch();
  PanelWatch(const PanelWatch&) = delete;
  PanelWatch& operator=(const PanelWatch&) = delete;

  struct Callbacks;  // the main context's
  friend struct Callbacks;

 private:
  void update();
  void read_host(GDBusConnection* connection);

  Report report_;
  TrayIcon tray_;
  bool known_ = false;
  bool reported_ = false;
  bool host_known_ = false;  // the bus has said whether there is a host
  bool host_ = false;        // a status notifier host is registered
  unsigned patience_source_ = 0;
  unsigned bus_watch_ = 0;
  unsigned host_signals_ = 0;
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace vokari::platform
