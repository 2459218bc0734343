// The parts of a picture that a window shows without a compositor.

#include "platform/linux/picture_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vokari::platform {
namespace {

// A picture drawn as text, one character a pixel: '#' opaque, '+' at half
// opacity (0x80), '-' just below it (0x7f), '.' clear. Rows are padded, as
// cairo pads its strides.
struct Drawn {
  explicit Drawn(const std::vector<std::string>& rows)
      : width(static_cast<int>(rows.at(0).size())), height(static_cast<int>(rows.size())),
        stride(width * 4 + 8), data(static_cast<size_t>(stride) * rows.size(), 0xee) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const char c = rows[y][x];
        const uint32_t alpha = c == '#' ? 0xff : c == '+' ? 0x80 : c == '-' ? 0x7f : 0;
        // Premultiplied grey: the colour never counts, only the alpha.
        const uint32_t pixel = alpha << 24 | (alpha / 2) * 0x010101;
        std::memcpy(&data[static_cast<size_t>(y * stride + x * 4)], &pixel, sizeof pixel);
      }
    }
  }
  std::vector<PixelRect> parts() const { return opaque_parts(data.data(), stride, width, height); }
  int width, height, stride;
  std::vector<unsigned char> data;
};

TEST(PictureShape, AClearPictureShowsNothing) {
  EXPECT_TRUE(Drawn({"....", "...."}).parts().empty());
  EXPECT_TRUE(Drawn({"----", "-..-"}).parts().empty());
}

TEST(PictureShape, HalfOpaquePixelsCountAndFainterOnesDoNot) {
  EXPECT_EQ(Drawn({"-++-#."}).parts(), (std::vector<PixelRect>{{1, 0, 2, 1}, {4, 0, 1, 1}}));
}

TEST(PictureShape, APillIsItsRowsWithTheSameRowsJoined) {
  // Rounded ends: the first and last rows are shorter than the middle ones.
  const Drawn pill({
      "..####..",
      ".######.",
      ".######.",
      ".######.",
      "..####..",
  });
  EXPECT_EQ(pill.parts(), (std::vector<PixelRect>{{2, 0, 4, 1}, {1, 1, 6, 3}, {2, 4, 4, 1}}));
}

TEST(PictureShape, SeveralRunsOnARowStaySeparate) {
  const Drawn two({
      "##..##",
      "##..##",
      "######",
      "......",
      "#.....",
  });
  EXPECT_EQ(two.parts(), (std::vector<PixelRect>{{0, 0, 2, 2}, {4, 0, 2, 2}, {0, 2, 6, 1},
                                                 {0, 4, 1, 1}}));
}

TEST(PictureShape, RunsReachingTheEdgesEndThere) {
  EXPECT_EQ(Drawn({"###", "#.#"}).parts(),
            (std::vector<PixelRect>{{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}}));
}

}  // namespace
}  // namespace vokari::platform
