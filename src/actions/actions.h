#pragma once
// Changes that both the menu and the pages make, done in one place.

#include <cstdint>
#include <string_view>

namespace vokari {
class App;
}
namespace vokari::db {
class Connection;
}

namespace vokari::actions {

void apply_mode(App& app, int64_t id);
void apply_microphone(App& app, std::string_view device);

// The `active_mode` setting; a missing row or a text that does not parse is 1.
// The caller holds AppState.db.
int64_t active_mode(db::Connection& c);

// Shows the settings window with the keyboard focus: the menu's open items,
// and a second start of the program.
void show_settings_window(App& app);

}  // namespace vokari::actions
