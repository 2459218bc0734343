#pragma once
// The menu-bar status item and its menu.

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/shell.h"

namespace vokari {
class App;
}

namespace vokari::tray {

Result<std::unique_ptr<platform::StatusItem>> build(App& app);
Result<platform::Menu> build_menu(App& app);
void on_menu_event(App& app, const std::string& id);
// Posts a rebuild of menu, tooltip and icon to the main thread; returns at once.
void refresh(App& app);
// Whether the desktop shows the item; true while that is not yet known.
bool shown(App& app);

}  // namespace vokari::tray
