#pragma once
// A rectangle in device pixels: of the screen, or of a window's picture.

#include <cstdint>

namespace vokari::platform {

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

}  // namespace vokari::platform
