#pragma once
// Start at login.

#include "core/error.h"

namespace vokari {
class App;
}

namespace vokari::autostart {

Result<void> set_enabled(App& app, bool enabled);

}  // namespace vokari::autostart
