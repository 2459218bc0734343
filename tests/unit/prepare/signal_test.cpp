#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "recorder/prepare.h"

namespace vokari::recorder {
namespace {

std::vector<int16_t> sine(uint32_t rate, double seconds, double freq, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
  }
  return out;
}

int max_of(const std::vector<int16_t>& s) { return *std::max_element(s.begin(), s.end()); }
int min_of(const std::vector<int16_t>& s) { return *std::min_element(s.begin(), s.end()); }

TEST(WavBytes, HeaderAndLittleEndianSamples) {
  const std::vector<int16_t> samples = {0, -2, 32767, -32768};
  const WavFile expected = {
      'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0,
      2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,
      0, 0, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80};
  EXPECT_EQ(wav_bytes(samples, 16000), expected);

  const auto empty = wav_bytes({}, 11025);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty[4], 36);
  EXPECT_EQ(empty[24] | empty[25] << 8, 11025);
  EXPECT_EQ(empty[28] | empty[29] << 8, 22050);
  EXPECT_EQ(empty[40], 0);
}

TEST(Downsample, AveragesTheInputSamplesOfEachOutputSample) {
  struct Case {
    uint32_t rate;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  const std::vector<Case> cases = {
      {48000, {1, 2, 3, 4, 5, 6, -1, -2, -2, 7}, {2, 5, -1}},
      {48000, {-1, -1, 0}, {0}},  // -2/3 truncates toward zero
      {44100, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, {15, 40, 70, 100}},
      {20000, {-7, 8, 9, -3, -4}, {-7, 8, 9, -3}},
      {48000, {32767, 32767, 32767}, {32767}},
      {48000, {5, 5}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(downsample_16k(c.in, c.rate), c.out) << c.rate;
}

TEST(Downsample, EveryAverageTruncatesTowardZero) {
  // At 16 kHz × c each output sample averages c inputs, found without a
  // division. Compare with one: for every sum of c samples where c is small,
  // and for sums on and beside the multiples of c where c lies around the
  // largest count that is exact that way (362) and beyond, where it divides.
  struct Case {
    int64_t count;
    bool every_sum;
  };
  for (const Case c : {Case{2, true}, Case{3, true}, Case{6, true},
                       Case{361, false}, Case{362, false}, Case{363, false},
                       Case{1000, false}}) {
    const int64_t lowest = -32768 * c.count;
    const int64_t highest = 32767 * c.count;
    std::vector<int64_t> sums;
    if (c.every_sum) {
      for (int64_t s = lowest; s <= highest; ++s) sums.push_back(s);
    } else {
      for (int64_t q = -32768; q <= 32767; q += 97) {
        for (int64_t d : {-c.count + 1, int64_t{-1}, int64_t{0}, int64_t{1}, c.count - 1}) {
          if (q * c.count + d >= lowest && q * c.count + d <= highest) sums.push_back(q * c.count + d);
        }
      }
      sums.push_back(lowest);
      sums.push_back(highest);
    }
    std::vector<int16_t> in;
    std::vector<int16_t> expected;
    for (int64_t sum : sums) {
      int64_t rest = sum;
      for (int64_t i = 0; i < c.count; ++i) {
        const int64_t v = std::clamp<int64_t>(rest, -32768, 32767);
        in.push_back(static_cast<int16_t>(v));
        rest -= v;
      }
      expected.push_back(static_cast<int16_t>(sum / c.count));
    }
    const auto rate = static_cast<uint32_t>(16000 * c.count);
    EXPECT_EQ(downsample_16k(in, rate), expected) << c.count;
  }
}

TEST(ConditionSamples, TrimsToTheLoudWindowsPlusMargins) {
  // At 8 kHz a window is 160 samples and the margin 1,000. The take has
  // 16,050 samples, so windows counted from the end start at 16,050 - 160k.
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, int16_t>> loud;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"burst in the middle", {{8000, 1000}, {8010, -1000}}, 9050 - 7000},
      {"41 is loud", {{8000, 41}}, 9050 - 7000},
      {"-41 is loud", {{8000, -41}}, 9050 - 7000},
      {"40 is not", {{8000, 40}}, 16050},
      {"burst at the start", {{5, 1000}}, 50 + 1000},
      {"burst at the end", {{16049, 1000}}, 16050 - 15000},
      {"two bursts keep what lies between", {{2000, 500}, {12000, 500}}, 13050 - 920},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> take(16050);
    for (size_t i = 0; i < take.size(); ++i) take[i] = i % 2 ? 40 : -40;
    for (auto [at, v] : c.loud) take[at] = v;
    uint32_t rate = 0;
    EXPECT_EQ(condition_samples(take, 8000, rate).size(), c.kept) << c.what;
    EXPECT_EQ(rate, 8000u) << c.what;
  }
}

TEST(ConditionSamples, ResamplesOnlyAbove16k) {
  struct Case {
    uint32_t rate;
    size_t in;
    uint32_t out_rate;
    size_t out;
  };
  const std::vector<Case> cases = {
      {48000, 48000, 16000, 16000},
      {44100, 44100, 16000, 16000},
      {16000, 16000, 16000, 16000},
      {11025, 11025, 11025, 11025},
      {48000, 2, 16000, 0},  // nothing left after averaging
  };
  for (const auto& c : cases) {
    const auto take = sine(c.rate, static_cast<double>(c.in) / c.rate, 440, 8000);
    uint32_t rate = 0;
    EXPECT_EQ(condition_samples(take, c.rate, rate).size(), c.out) << c.rate;
    EXPECT_EQ(rate, c.out_rate) << c.rate;
  }
}

TEST(ConditionSamples, HighPassAtTheFinalRate) {
  // A step: the filter answers with a jump that decays by alpha each sample,
  // where alpha follows the rate after resampling. The gain then brings the
  // jump to 0.95 of full scale.
  struct Case {
    uint32_t rate;
    size_t step;  // index of the step in the output
    float alpha;
  };
  const std::vector<Case> cases = {
      {8000, 10, 0.0019894368f / (0.0019894368f + 1.0f / 8000)},
      {16000, 10, 0.0019894368f / (0.0019894368f + 1.0f / 16000)},
      {48000, 10, 0.0019894368f / (0.0019894368f + 1.0f / 16000)},
  };
  for (const auto& c : cases) {
    const size_t factor = c.rate > 16000 ? c.rate / 16000 : 1;
    std::vector<int16_t> take(c.rate, 16384);
    std::fill_n(take.begin(), c.step * factor, 0);
    uint32_t rate = 0;
    const auto out = condition_samples(take, c.rate, rate);
    ASSERT_GT(out.size(), c.step + 20) << c.rate;
    EXPECT_EQ(out[0], 0) << c.rate;
    EXPECT_EQ(out[c.step - 1], 0) << c.rate;
    EXPECT_NEAR(out[c.step], 31128, 1) << c.rate;
    for (size_t i = c.step; i < c.step + 20; ++i) {
      EXPECT_NEAR(static_cast<float>(out[i + 1]) / out[i], c.alpha, 0.0005f) << c.rate << " " << i;
    }
  }
}

TEST(ConditionSamples, GainOnlyAmplifiesAtMostEightTimesUpToTheLimit) {
  // The filter and its start-up transient move a 1 kHz sine's peak by a few
  // per cent; the ranges tell the gains apart.
  struct Case {
    const char* what;
    double amplitude;
    int spike;  // 0: none
    int low, high;  // range of the output's largest absolute sample
  };
  const std::vector<Case> cases = {
      {"quiet take: at most 8 times", 100, 0, 700, 900},
      {"loud take: never attenuated", 20000, 0, 19000, 21500},
      {"a spike limits the gain to a peak of 0.95", 1000, 10000, 31127, 31128},
      {"a limit at or below 1 leaves the samples", 300, -32768, 31500, 32767},
  };
  for (const auto& c : cases) {
    auto take = sine(16000, 1.0, 1000, c.amplitude);
    if (c.spike != 0) take[8000] = static_cast<int16_t>(c.spike);
    uint32_t rate = 0;
    const auto out = condition_samples(take, 16000, rate);
    const int peak = std::max(max_of(out), -min_of(out));
    EXPECT_GE(peak, c.low) << c.what;
    EXPECT_LE(peak, c.high) << c.what;
  }
}

TEST(ConditionSamples, SilenceAfterTheFilterStaysSilent) {
  // A constant offset is removed entirely; an RMS of 0 takes no gain.
  const std::vector<int16_t> take(4000, 5000);
  uint32_t rate = 0;
  const auto out = condition_samples(take, 8000, rate);
  ASSERT_EQ(out.size(), take.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

TEST(ConditionedWav, IsTheWavOfTheConditionedSamples) {
  // The upload is written straight into the WAV file; it must hold exactly
  // what the separate steps give, at every kind of rate.
  for (uint32_t rate : {8000u, 11025u, 16000u, 44100u, 48000u}) {
    auto take = sine(rate, 0.8, 220, 3000);
    std::fill_n(take.begin(), rate / 5, 0);
    uint32_t out_rate = 0;
    const auto samples = condition_samples(take, rate, out_rate);
    EXPECT_EQ(conditioned_wav(take, rate), wav_bytes(samples, out_rate)) << rate;
  }
}

}  // namespace
}  // namespace vokari::recorder
