#pragma once
// The three embedded sounds: complete WAV files.

#include <cstdint>
#include <span>

namespace vokari::sounds {

std::span<const uint8_t> start();
std::span<const uint8_t> stop();
std::span<const uint8_t> chime();

}  // namespace vokari::sounds
