#pragma once
// The two embedded menu-bar icons: PNG files.

#include <cstdint>
#include <span>

namespace vokari::icons {

std::span<const uint8_t> idle();
std::span<const uint8_t> recording();

}  // namespace vokari::icons
