#pragma once
// What a window shows of its picture where no compositor blends it: the
// pixels at least half opaque, as rectangles.

#include <cstddef>
#include <vector>

#include "platform/linux/pixel_rect.h"

namespace vokari::platform {

// `data` holds `height` rows of `width` cairo ARGB32 pixels, `stride` bytes
// apart. Runs of such pixels on one row make rectangles; the same runs on
// the rows below extend them.
std::vector<PixelRect> opaque_parts(const unsigned char* data, std::ptrdiff_t stride, int width,
                                    int height);

}  // namespace vokari::platform
