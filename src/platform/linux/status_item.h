#pragma once
// The status item over an application indicator: a GTK menu built from the
// menu model, icons written to a private folder as a small icon theme (see
// panel_icon.h), the title standing in for the tooltip (indicators have
// none), and a watch that puts it where the desktop shows it (a panel's
// status notifier host, else the system tray) and says whether anything does.

#include <memory>

#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace vokari::platform {

class GtkShell;

class IndicatorStatusItem : public StatusItem {
 public:
  // Main thread only.
  static Result<std::unique_ptr<StatusItem>> create(GtkShell& shell, StatusItemSpec spec);
  ~IndicatorStatusItem() override;

  Result<void> set_menu(const Menu& menu) override;
  Result<void> set_tooltip(std::string_view tooltip) override;
  Result<void> set_icon(const Icon& icon, bool as_template) override;
  bool shown() const override;

  struct State;

 private:
  IndicatorStatusItem(GtkShell& shell, std::shared_ptr<State> state);
  Result<void> on_main(std::function<void(State&)> op);
  GtkShell& shell_;
  std::shared_ptr<State> state_;
};

// Builds the GTK menu of a menu model; a click hands the item's id to
// `activated` (which the item itself defers to the main queue). Exposed for tests.
GtkWidget* build_gtk_menu(const Menu& menu,
                          const std::function<void(const std::string&)>& activated);

}  // namespace vokari::platform
