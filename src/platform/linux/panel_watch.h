#pragma once
// Whether the desktop has a place that shows status items: a status notifier
// host (as the watcher on the session bus reports it) or a system tray (the
// owner of the _NET_SYSTEM_TRAY_S<screen> selection). Main thread only.

#include <chrono>
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GtkClipboard GtkClipboard;

namespace vokari::platform {

class PanelWatch {
 public:
  using Report = std::function<void(bool shown)>;

  // Reports from the main loop once it knows: at once when a panel is there,
  // else after `patience`, the time a panel started beside the program gets
  // to appear; then at every change.
  PanelWatch(std::chrono::milliseconds patience, Report report);
  ~PanelWatch();
  PanelWatch(const PanelWatch&) = delete;
  PanelWatch& operator=(const PanelWatch&) = delete;

  struct Callbacks;  // the main context's
  friend struct Callbacks;

 private:
  void update();
  void read_host(GDBusConnection* connection);

  Report report_;
  bool known_ = false;
  bool reported_ = false;
  bool host_ = false;  // a status notifier host is registered
  bool tray_ = false;  // a system tray owns its selection
  unsigned patience_source_ = 0;
  unsigned first_look_source_ = 0;
  unsigned bus_watch_ = 0;
  unsigned host_signals_ = 0;
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  GtkClipboard* tray_selection_ = nullptr;
  unsigned long owner_handler_ = 0;
};

}  // namespace vokari::platform
