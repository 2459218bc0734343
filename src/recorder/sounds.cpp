/*
 * Returns each of the three embedded sounds, declared at file scope below, as a read-only byte
 * span; flash_reminder plays the chime.
 */
#include "recorder/sounds.h"

#include "core/embed.h"

VOKARI_DECLARE_EMBEDDED(sound_start)
VOKARI_DECLARE_EMBEDDED(sound_stop)
VOKARI_DECLARE_EMBEDDED(sound_chime)

namespace vokari::sounds {

std::span<const uint8_t> start() { return VOKARI_EMBEDDED(sound_start); }
std::span<const uint8_t> stop() { return VOKARI_EMBEDDED(sound_stop); }
std::span<const uint8_t> chime() { return VOKARI_EMBEDDED(sound_chime); }

}  // namespace vokari::sounds
