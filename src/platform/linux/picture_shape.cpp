/*
 * Finds the pixels of a cairo ARGB32 image that are at least half opaque and covers them with
 * rectangles, one per horizontal run, stretched down over identical rows below.
 */
#include "platform/linux/picture_shape.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace vokari::platform {

namespace {

struct Run {
  int x;
  int width;
  bool operator==(const Run&) const = default;
};

std::vector<Run> runs_of(const unsigned char* row, int width) {
  std::vector<Run> runs;
  int start = -1;
  // Running on to x == width closes a run that reaches the right edge.
  for (int x = 0; x <= width; ++x) {
    bool opaque = false;
    if (x < width) {
      uint32_t pixel = 0;
      // A whole native-endian pixel is read, whose top byte is alpha in ARGB32; memcpy avoids
      // misaligned reads.
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
      opaque = (pixel >> 24) >= 0x80;
    }
    if (opaque && start < 0) start = x;
    if (!opaque && start >= 0) {
      runs.push_back({start, x - start});
      start = -1;
    }
  }
  return runs;
}

}  // namespace

std::vector<PixelRect> opaque_parts(const unsigned char* data, std::ptrdiff_t stride, int width,
                                    int height) {
  std::vector<PixelRect> parts;
  std::vector<Run> previous;
  size_t first_open = 0;  // the rectangles of the previous row's runs
  for (int y = 0; y < height; ++y) {
    std::vector<Run> runs = runs_of(data + y * stride, width);
    // Example: rows 0 to 2, each with one run from x 2 of width 3, give one rectangle at 2,0 sized
    // 3x3; repeated empty rows add nothing.
    if (y > 0 && runs == previous) {
      for (size_t i = first_open; i < parts.size(); ++i) ++parts[i].height;
      continue;
    }
    first_open = parts.size();
    for (const Run& r : runs) parts.push_back({r.x, y, r.width, 1});
    previous = std::move(runs);
  }
  return parts;
}

}  // namespace vokari::platform
