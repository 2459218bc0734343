#include "autostart/autostart.h"

#include "state/app.h"

namespace vokari::autostart {

// On this desktop the login item is the one XDG autostart entry, so there is
// no second entry of another kind to remove first.
Result<void> set_enabled(App& app, bool enabled) {
  return app.platform().login_item().set_enabled(enabled);
}

}  // namespace vokari::autostart
