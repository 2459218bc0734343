#pragma once
// Changes that both the menu and the pages make, done in one place.

#include <cstdint>
#include <string_view>

namespace vokari {
class App;
}

namespace vokari::actions {

void apply_mode(App& app, int64_t id);
void apply_microphone(App& app, std::string_view device);

}  // namespace vokari::actions
