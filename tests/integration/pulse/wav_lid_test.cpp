/*
 * Tests parse_wav on the embedded sounds and on hand-built RIFF files, and tests lid_is_open_in on
 * temporary folders laid out like the ACPI lid folder. Small helpers build little-endian fields, a
 * 16-byte format chunk and a RIFF wrapper. Each case can then set chunk order, padding and faulty
 * sizes byte by byte.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/pulse_audio.h"
#include "recorder/sounds.h"
#include "support/temp_dir.h"

namespace vokari::platform {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Lowest byte first, so 16 becomes the bytes 0x10, 0, 0, 0.
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Channels and bits fill only the low byte of their 16-bit fields, with the high byte zero, so
// values above 255 would wrap. For 3, 2, 48000, 32 the byte rate is 48000*2*32/8 = 384000 and the
// block align is 8.
std::string fmt_chunk(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string c = "fmt " + le32(16);
  c += std::string{static_cast<char>(format), static_cast<char>(format >> 8),
                   static_cast<char>(channels), 0};
  c += le32(rate) + le32(rate * channels * bits / 8);
  c += std::string{static_cast<char>(channels * bits / 8), 0, static_cast<char>(bits), 0};
  return c;
}

// The RIFF size counts the four bytes of "WAVE" plus the chunks, but not the "RIFF" tag or the
// size field itself.
std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

TEST(ParseWav, TheEmbeddedSounds) {
  for (auto sound : {sounds::start(), sounds::chime()}) {
    auto wav = parse_wav(sound);
    ASSERT_TRUE(wav) << wav.error().message();
    EXPECT_EQ(wav->format, 1);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->rate, 44100u);
    EXPECT_EQ(wav->bits, 16);
    // A 44-byte canonical header comes before the samples. The pointer check below shows that data
    // views the input bytes rather than holding a copy.
    EXPECT_EQ(wav->data.size(), sound.size() - 44);
    EXPECT_EQ(wav->data.data(), sound.data() + 44);
  }
}

TEST(ParseWav, ChunksInAnyOrderWithPadding) {
  // An odd-sized chunk is followed by a pad byte; data follows it.
  const auto file = bytes(riff("LIST" + le32(3) + "abc" + std::string(1, '\0') +
                               fmt_chunk(3, 2, 48000, 32) + "data" + le32(8) + "12345678"));
  auto wav = parse_wav(file);
  ASSERT_TRUE(wav) << wav.error().message();
  EXPECT_EQ(wav->format, 3);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(std::string(wav->data.begin(), wav->data.end()), "12345678");
}

TEST(ParseWav, BrokenFilesAreErrors) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not RIFF", "RIFX" + le32(4) + "WAVE"},
      {"not WAVE", "RIFF" + le32(4) + "AVI "},
      {"no chunks", riff("")},
      {"no data", riff(fmt_chunk(1, 1, 8000, 16))},
      {"data before format", riff("data" + le32(2) + "ab" + fmt_chunk(1, 1, 8000, 16))},
      {"data past the end", riff(fmt_chunk(1, 1, 8000, 16) + "data" + le32(100) + "ab")},
      {"short format", riff("fmt " + le32(4) + "abcd" + "data" + le32(2) + "ab")},
  };
  // Every case must be rejected; the failure message names the case.
  for (const auto& [what, file] : cases) EXPECT_FALSE(parse_wav(bytes(file))) << what;
}

TEST(LidState, ReadFromTheAcpiFolder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> lids;  // folder, state file text
    bool open;
  };
  const std::vector<Case> cases = {
      {"open", {{"LID0", "state:      open\n"}}, true},
      {"closed", {{"LID0", "state:      closed\n"}}, false},
      {"no lid", {}, true},
      {"unreadable state", {{"LID0", ""}}, true},
      {"the first readable lid decides", {{"LID0", ""}, {"LID1", "state: closed\n"}}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& [name, text] : c.lids) {
      std::filesystem::create_directories(dir.path() / name);
      // An empty text writes no state file, so that lid folder has nothing readable.
      if (!text.empty()) std::ofstream(dir.path() / name / "state") << text;
    }
    EXPECT_EQ(lid_is_open_in(dir.path()), c.open) << c.what;
  }
  // A folder that does not exist reads as an open lid.
  EXPECT_TRUE(lid_is_open_in("/nonexistent/lid")) << "missing folder";
}

}  // namespace
}  // namespace vokari::platform
