#pragma once
// The two embedded menu-bar icons, PNG files: each the 44 x 44 template
// first, then its drawings for the sizes panels show it at (16, 22, 24).

#include <cstdint>
#include <span>
#include <vector>

namespace vokari::icons {

std::vector<std::span<const uint8_t>> idle();
std::vector<std::span<const uint8_t>> recording();

}  // namespace vokari::icons
