/*
 * Checks the down-mix of interleaved 16-bit signed, 16-bit unsigned and float samples to mono
 * 16-bit. It also checks data_callback, which picks a converter by sample format and appends into
 * Shared. Each case lists the input, the channel count and the expected mono output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/recorder.h"
#include "audio/stream.h"

namespace vokari::audio {
namespace {

template <class T>
struct Case {
  const char* what;
  uint16_t channels;
  std::vector<T> in;
  std::vector<int16_t> out;
};

// Frames are summed and divided by the channel count with integer division. For example, {3, 4}
// gives 7/2 = 3, and {-3, -4} gives -7/2 = -3. The sum must be wider than 16 bits, since 32767 +
// 32767 does not fit.
TEST(MonoConversion, I16AveragesFramesTowardZero) {
  const std::vector<Case<int16_t>> cases = {
      {"stereo rounds down", 2, {3, 4}, {3}},
      {"negative rounds toward zero", 2, {-3, -4}, {-3}},
      {"opposites cancel", 2, {1000, -1000}, {0}},
      {"no overflow in the sum", 2, {32767, 32767, -32768, -32768}, {32767, -32768}},
      {"short last frame divides by all channels", 2, {10, 20, 30, 40, 7}, {15, 35, 3}},
      {"three channels", 3, {3, 3, 4, -1, -1, -1}, {3, -1}},
      {"mono is unchanged", 1, {-32768, 0, 32767}, {-32768, 0, 32767}},
      {"empty", 2, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mono_from_i16(c.in, c.channels), c.out) << c.what;
}

// Each sample has 32768 subtracted before averaging, so 0 maps to -32768 and 65535 to 32767; the
// short frame {65535} gives 32767 / 2 = 16383.
TEST(MonoConversion, U16IsCentredOn32768) {
  const std::vector<Case<uint16_t>> cases = {
      {"midpoint is zero", 1, {32768}, {0}},
      {"bottom", 1, {0}, {-32768}},
      {"top", 1, {65535}, {32767}},
      {"stereo toward zero", 2, {32768 + 3, 32768 + 4, 32768 - 3, 32768 - 4}, {3, -3}},
      {"short last frame", 2, {0, 0, 65535}, {-32768, 16383}},
  };
  for (const auto& c : cases) EXPECT_EQ(mono_from_u16(c.in, c.channels), c.out) << c.what;
}

// Values are clamped to [-1, 1], multiplied by 32767 and truncated toward zero; a NaN sum,
// including inf + -inf, becomes 0.
TEST(MonoConversion, F32IsClampedScaledAndTruncated) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case<float>> cases = {
      {"above full scale", 1, {1.5f}, {32767}},
      {"below full scale stays symmetric", 1, {-1.5f}, {-32767}},
      {"half truncates", 1, {0.5f}, {16383}},
      {"negative half truncates toward zero", 1, {-0.5f}, {-16383}},
      {"not a number", 1, {nan}, {0}},
      {"not a number in a stereo frame", 2, {nan, 0.5f}, {0}},
      {"infinities cancel to not a number", 2, {inf, -inf}, {0}},
      {"infinity clamps", 1, {inf}, {32767}},
      {"stereo average", 2, {1.0f, 0.0f}, {16383}},
      {"short last frame", 2, {0.25f, 0.25f, 1.0f}, {8191, 16383}},
  };
  for (const auto& c : cases) EXPECT_EQ(mono_from_f32(c.in, c.channels), c.out) << c.what;
}

TEST(MonoConversion, SummedInSinglePrecisionInChannelOrder) {
  // 1e8 + 1 - 1e8 is 0 in single precision; summed in double it would give 10922.
  const std::vector<float> frame = {1e8f, 1.0f, -1e8f};
  EXPECT_EQ(mono_from_f32(frame, 3), std::vector<int16_t>{0});
}

// The three callbacks share one Shared and append in call order. The stereo i16 block gives 150
// and -5, from -11 / 2. The u16 sample 0 gives -32768, and the f32 sample 0.5 gives 16383. The
// rate stored is the one passed in the configuration.
TEST(DataCallback, ConvertsEachFormatAndIngests) {
  Shared shared;
  shared.active->store(true);

  auto i16 = data_callback(platform::SampleFormat::I16, {2, 44100}, shared);
  ASSERT_TRUE(i16);
  const std::vector<int16_t> a = {100, 200, -5, -6};
  (*i16)(a.data(), a.size());

  auto u16 = data_callback(platform::SampleFormat::U16, {1, 44100}, shared);
  ASSERT_TRUE(u16);
  const std::vector<uint16_t> b = {0};
  (*u16)(b.data(), b.size());

  auto f32 = data_callback(platform::SampleFormat::F32, {1, 44100}, shared);
  ASSERT_TRUE(f32);
  const std::vector<float> c = {0.5f};
  (*f32)(c.data(), c.size());

  EXPECT_EQ(shared.samples->lock()->mono, (std::vector<int16_t>{150, -5, -32768, 16383}));
  EXPECT_EQ(shared.samples->lock()->rate, 44100u);
  // The expected level is the last converted sample, 16383, over full scale 32768.
  EXPECT_FLOAT_EQ(shared.level_value(), 16383.0f / 32768.0f);
}

// Only I16, U16 and F32 get a callback; each of the seven formats listed here returns none.
TEST(DataCallback, OtherFormatsHaveNone) {
  Shared shared;
  for (auto f : {platform::SampleFormat::I8, platform::SampleFormat::I32, platform::SampleFormat::I64,
                 platform::SampleFormat::U8, platform::SampleFormat::U32, platform::SampleFormat::U64,
                 platform::SampleFormat::F64}) {
    EXPECT_FALSE(data_callback(f, {1, 48000}, shared)) << platform::sample_format_name(f);
  }
}

}  // namespace
}  // namespace vokari::audio
