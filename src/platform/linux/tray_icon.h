#pragma once
// The application indicator, and its icon in a system tray (XEmbed) for a
// desktop where no status notifier host shows it. The indicator library puts
// up a tray icon of its own only where there is no watcher at all, so beside
// a watcher that no panel hosts the item would be nowhere; its own is turned
// off here, and the tray icon is offered by whoever knows whether a host is
// there (see panel_watch.h).

#include <functional>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace vokari::platform {

// A new indicator of that id (application status), which never falls back
// to a tray icon itself; main thread only.
AppIndicator* new_indicator(const char* id);

// The indicator's icon, title and menu in the system tray, while offered.
// Main thread only; the indicator outlives it.
class TrayIcon {
 public:
  using Embedded = std::function<void(bool embedded)>;
  // `embedded` hears of every change of embedded() but those offer() makes.
  TrayIcon(AppIndicator* indicator, Embedded embedded);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Offers the icon to the tray, now or whenever one comes, or takes it back.
  void offer(bool offered);
  // Whether a tray shows it now.
  bool embedded() const;

  struct Callbacks;  // the main context's
  friend struct Callbacks;

 private:
  AppIndicator* indicator_;
  Embedded embedded_;
  GtkStatusIcon* icon_ = nullptr;  // made when first offered
  bool offered_ = false;
};

}  // namespace vokari::platform
