#pragma once
// Changes that both the menu and the pages make, done in one place.

#include <cstdint>
#include <optional>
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

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<int64_t> parse_id(std::string_view text);
// The `active_mode` setting; a missing row or a text that does not parse is 1.
// The caller holds AppState.db.
int64_t active_mode(db::Connection& c);

}  // namespace vokari::actions
