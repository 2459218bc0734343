#pragma once
// The application indicator, with the stand-in it shows on a system tray
// (XEmbed) when no status notifier host is there made here instead of by the
// indicator library, whose own leaves GDK to warn when a tray comes after it.

typedef struct _AppIndicator AppIndicator;

namespace vokari::platform {

// A new indicator of that id (application status); main thread only.
AppIndicator* new_indicator(const char* id);

}  // namespace vokari::platform
