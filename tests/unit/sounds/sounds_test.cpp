/*
 * Checks that the three embedded sounds are WAV files with a 44-byte header: RIFF and WAVE tags, a
 * 16-byte fmt chunk describing 16-bit PCM mono at 44100 Hz, and a data chunk whose length matches
 * the sample count. The helpers below read the header's little-endian fields at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

#include "recorder/sounds.h"

namespace vokari::sounds {
namespace {

// Little-endian read. The top byte is cast to uint32_t before shifting by 24, because shifting the
// int it would otherwise be promoted to could run into the sign bit.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string tag(std::span<const uint8_t> b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

TEST(Sounds, EmbeddedFilesArePcm16MonoAt44100) {
  struct Case {
    const char* name;
    std::span<const uint8_t> bytes;
    size_t size;
    uint32_t samples;
  };
  const Case cases[] = {
      {"start", start(), 15038, 7497},
      {"stop", stop(), 15038, 7497},
      {"chime", chime(), 41498, 20727},
  };
  for (const auto& c : cases) {
    const auto b = c.bytes;
    ASSERT_EQ(b.size(), c.size) << c.name;
    EXPECT_EQ(tag(b, 0), "RIFF") << c.name;
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(u32(b, 4), c.size - 8) << c.name;
    EXPECT_EQ(tag(b, 8), "WAVE") << c.name;
    EXPECT_EQ(tag(b, 12), "fmt ") << c.name;
    EXPECT_EQ(u32(b, 16), 16u) << c.name;
    EXPECT_EQ(u16(b, 20), 1) << c.name;       // PCM
    EXPECT_EQ(u16(b, 22), 1) << c.name;       // mono
    EXPECT_EQ(u32(b, 24), 44100u) << c.name;  // rate
    // The byte rate is 44100 samples per second × 2 bytes × 1 channel = 88200.
    EXPECT_EQ(u32(b, 28), 88200u) << c.name;  // byte rate
    EXPECT_EQ(u16(b, 32), 2) << c.name;
    EXPECT_EQ(u16(b, 34), 16) << c.name;
    EXPECT_EQ(tag(b, 36), "data") << c.name;
    // The data chunk is samples × 2 bytes. With the 44-byte header, 44 + 7497 × 2 = 15038, the
    // expected file size.
    EXPECT_EQ(u32(b, 40), c.samples * 2) << c.name;
  }
}

}  // namespace
}  // namespace vokari::sounds
