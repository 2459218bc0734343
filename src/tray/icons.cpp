/*
 * Hands out the two tray icons built into the program as PNG byte spans. Each comes in the
 * header's order: the 44 x 44 template first, then the 16, 22 and 24 drawings.
 */
#include "tray/icons.h"

#include "core/embed.h"

VOKARI_DECLARE_EMBEDDED(tray_idle)
VOKARI_DECLARE_EMBEDDED(tray_idle_16)
VOKARI_DECLARE_EMBEDDED(tray_idle_22)
VOKARI_DECLARE_EMBEDDED(tray_idle_24)
VOKARI_DECLARE_EMBEDDED(tray_recording)
VOKARI_DECLARE_EMBEDDED(tray_recording_16)
VOKARI_DECLARE_EMBEDDED(tray_recording_22)
VOKARI_DECLARE_EMBEDDED(tray_recording_24)

namespace vokari::icons {

std::vector<std::span<const uint8_t>> idle() {
  return {VOKARI_EMBEDDED(tray_idle), VOKARI_EMBEDDED(tray_idle_16), VOKARI_EMBEDDED(tray_idle_22),
          VOKARI_EMBEDDED(tray_idle_24)};
}

std::vector<std::span<const uint8_t>> recording() {
  return {VOKARI_EMBEDDED(tray_recording), VOKARI_EMBEDDED(tray_recording_16),
          VOKARI_EMBEDDED(tray_recording_22), VOKARI_EMBEDDED(tray_recording_24)};
}

}  // namespace vokari::icons
