#include "tray/icons.h"

#include "core/embed.h"

VOKARI_DECLARE_EMBEDDED(tray_idle)
VOKARI_DECLARE_EMBEDDED(tray_recording)

namespace vokari::icons {

std::span<const uint8_t> idle() { return VOKARI_EMBEDDED(tray_idle); }
std::span<const uint8_t> recording() { return VOKARI_EMBEDDED(tray_recording); }

}  // namespace vokari::icons
