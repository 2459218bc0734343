// The fast preparation must give the very bytes of the plain algorithm below,
// which is the first implementation, step by step and one sample at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "recorder/prepare.h"

namespace vokari::recorder {
namespace {

namespace plain {

// std::abs works in int, so -32768 yields 32768 without overflow.
uint32_t peak_of(const std::vector<int16_t>& s, size_t lo, size_t hi) {
  uint32_t peak = 0;
  for (size_t i = lo; i < hi; ++i) peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(s[i])));
  return peak;
}

// Finds the first and last window of rate/50 samples (960 at 48000) with a peak of at least 41,
// then keeps rate/8 samples (6000) beyond each, clamped to the take. With no loud window, start
// stays 0 and end n, so the take is kept whole; only empty input comes back empty.
std::vector<int16_t> trim(const std::vector<int16_t>& s, uint32_t rate) {
  const size_t n = s.size();
  // Rates below 50 would give a zero-width window and never advance.
  const size_t w = std::max<size_t>(rate / 50, 1);
  const size_t margin = rate / 8;
  size_t start = 0;
  for (size_t lo = 0; lo < n; lo += w) {
    if (peak_of(s, lo, std::min(lo + w, n)) >= 41) {
      start = lo > margin ? lo - margin : 0;
      break;
    }
  }
  size_t end = n;
  for (size_t hi = n; hi > 0;) {
    // Backward windows are aligned to the end; the last one may be shorter at the front.
    const size_t lo = hi > w ? hi - w : 0;
    if (peak_of(s, lo, hi) >= 41) {
      end = std::min(hi + margin, n);
      break;
    }
    hi = lo;
  }
  if (end <= start) return {};
  return {s.begin() + static_cast<ptrdiff_t>(start), s.begin() + static_cast<ptrdiff_t>(end)};
}

// Output sample j is the truncated integer mean of inputs floor(j·r) up to floor((j+1)·r), at
// least one, with r = rate/16000. At 22050, r is 1.378125: windows [0,1), [1,2), [2,4).
std::vector<int16_t> resample(const std::vector<int16_t>& s, uint32_t rate) {
  if (rate <= 16000) return s;
  const size_t len = s.size();
  const double r = static_cast<double>(rate) / 16000;
  const auto m = static_cast<size_t>(std::floor(static_cast<double>(len) / r));
  std::vector<int16_t> out;
  for (size_t j = 0; j < m; ++j) {
    const auto a = static_cast<size_t>(std::floor(static_cast<double>(j) * r));
    size_t e = std::min(static_cast<size_t>(std::floor(static_cast<double>(j + 1) * r)), len);
    e = std::max(e, a + 1);
    int64_t sum = 0;
    for (size_t i = a; i < e; ++i) sum += s[i];
    out.push_back(static_cast<int16_t>(sum / static_cast<int64_t>(e - a)));
  }
  return out;
}

// Trims, resamples, then runs y = alpha·(previous y + x − previous x); prev_x starts at the first
// sample so the first output is 0.
std::vector<int16_t> condition(const std::vector<int16_t>& take, uint32_t rate, uint32_t& out_rate) {
  const std::vector<int16_t> s = resample(trim(take, rate), rate);
  out_rate = std::min<uint32_t>(rate, 16000);
  if (s.empty()) return {};
  const float rc = 0.0019894368f;
  const float alpha = rc / (rc + 1.0f / static_cast<float>(out_rate));
  std::vector<float> y(s.size());
  float prev_x = static_cast<float>(s[0]) / 32768.0f;
  float prev_y = 0.0f;
  for (size_t i = 0; i < s.size(); ++i) {
    const float x = static_cast<float>(s[i]) / 32768.0f;
    prev_y = alpha * (prev_y + x - prev_x);
    prev_x = x;
    y[i] = prev_y;
  }
  float sum = 0.0f;
  float peak = 0.0f;
  for (float v : y) {
    sum += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  const float rms = std::sqrt(sum / static_cast<float>(y.size()));
  // Aims for an RMS of 0.1 with gain clamped to 1–8, lowered so the peak stays at 0.95, and
  // applied only above 1: rms 0.02 gives 5, but a 0.3 peak lowers it to 3.17.
  if (rms > 0.00001f) {
    float g = std::clamp(0.1f / rms, 1.0f, 8.0f);
    if (g * peak > 0.95f) g = 0.95f / peak;
    if (g > 1.0f) {
      for (float& v : y) v *= g;
    }
  }
  std::vector<int16_t> out(y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    // Clamped to ±1 and scaled by 32767, truncating toward zero.
    out[i] = static_cast<int16_t>(std::clamp(y[i], -1.0f, 1.0f) * 32767.0f);
  }
  return out;
}

// A 44-byte little-endian header for mono 16-bit PCM: byte rate 2·rate, block align 2, RIFF size
// 36 plus the data bytes.
WavFile wav(const std::vector<int16_t>& s, uint32_t rate) {
  WavFile out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  const auto data = static_cast<uint32_t>(2 * s.size());
  tag("RIFF");
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(2 * rate);
  u16(2);
  u16(16);
  tag("data");
  u32(data);
  for (int16_t v : s) u16(static_cast<uint16_t>(v));
  return out;
}

}  // namespace plain

// Speech-like sound: a few harmonics of a wandering pitch under a
// syllable-rate envelope, over a little noise.
std::vector<int16_t> voice(uint32_t rate, size_t n, double level, std::mt19937& rng) {
  // Pitch swings between 100 and 180 Hz at 0.7 Hz; the envelope rises and falls at 3.5 Hz over
  // Gaussian noise of deviation 8; each harmonic h is scaled by 1/h.
  std::normal_distribution<double> hiss(0.0, 8.0);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.5 * t);
    double v = hiss(rng);
    for (int h = 1; h <= 5; ++h) v += level * env / h * std::sin(2 * std::numbers::pi * pitch * h * t);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

struct Take {
  std::string what;
  uint32_t rate;
  std::vector<int16_t> samples;
};

// Rates below, at and above 16 kHz, whole and fractional ratios, odd
// lengths, silent edges, every kind of gain, clipping and constant input.
std::vector<Take> takes() {
  std::mt19937 rng(20240611);
  std::vector<Take> out;
  for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u,
                        88200u, 96000u, 16001u, 47999u, 192000u}) {
    // One and a half seconds plus 7 samples, so lengths are odd multiples of nothing in
    // particular.
    const size_t n = rate + rate / 2 + 7;
    out.push_back({"voice", rate, voice(rate, n, 3000, rng)});

    auto edges = voice(rate, n, 1500, rng);
    // The first half second and last third of a second are zeroed.
    std::fill_n(edges.begin(), rate / 2, 0);
    std::fill(edges.end() - static_cast<ptrdiff_t>(rate / 3), edges.end(), int16_t{0});
    out.push_back({"silent edges", rate, std::move(edges)});

    out.push_back({"quiet: the largest gain", rate, voice(rate, n, 90, rng)});

    auto clipped = voice(rate, n, 60000, rng);
    out.push_back({"clipped", rate, std::move(clipped)});

    auto spike = voice(rate, n, 800, rng);
    spike[n / 2] = -32768;
    spike[n / 2 + 1] = 32767;
    out.push_back({"a spike limits the gain", rate, std::move(spike)});
  }
  // Lengths around the sizes the work is split into, and tiny takes.
  for (size_t n : {1u, 2u, 3u, 5u, 1023u, 1024u, 1025u, 16383u, 16384u, 16385u, 32769u}) {
    out.push_back({"length " + std::to_string(n), 16000, voice(16000, n, 5000, rng)});
    // 3n+2 samples at 48000 resample to exactly n, since floor((3n+2)/3) is n.
    out.push_back({"length " + std::to_string(n), 48000, voice(48000, 3 * n + 2, 5000, rng)});
    out.push_back({"length " + std::to_string(n), 44100, voice(44100, n * 2756 / 1000 + 1, 5000, rng)});
  }
  // A constant passes trim and averages to itself, then the filter gives all zeros, so the gain
  // step is skipped.
  out.push_back({"constant", 48000, std::vector<int16_t>(48001, 7000)});
  out.push_back({"full-scale square", 16000, [] {
                   std::vector<int16_t> s(20011);
                   // Full-scale square wave flipping every 37 samples.
                   for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 37) % 2 ? 32767 : -32768;
                   return s;
                 }()});
  out.push_back({"a long take", 48000, voice(48000, 48000 * 12 + 1, 4000, rng)});
  // Over 2 MB of WAV file, with digital silence in the middle, where the
  // filter's output decays towards 0 for seconds.
  auto gap = voice(16000, 16000 * 70, 4000, rng);
  // Three seconds of zeros starting at 30 s.
  std::fill(gap.begin() + 16000 * 30, gap.begin() + 16000 * 33, int16_t{0});
  out.push_back({"70 s with a silent gap", 16000, std::move(gap)});
  return out;
}

// Each take must match the plain algorithm byte for byte; a mismatch reports the first differing
// byte, and the sample-level call must agree on samples and rate.
TEST(Golden, ConditionedWavIsByteForByteThePlainAlgorithm) {
  for (const Take& t : takes()) {
    uint32_t out_rate = 0;
    const auto samples = plain::condition(t.samples, t.rate, out_rate);
    const auto expected = plain::wav(samples, out_rate);
    const auto got = conditioned_wav(t.samples, t.rate);
    ASSERT_EQ(got.size(), expected.size()) << t.what << " at " << t.rate;
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(diff.first == got.end())
        << t.what << " at " << t.rate << ": first different byte "
        << (diff.first - got.begin()) << " of " << got.size();

    uint32_t rate = 0;
    EXPECT_EQ(condition_samples(t.samples, t.rate, rate), samples) << t.what << " at " << t.rate;
    EXPECT_EQ(rate, out_rate);
  }
}

TEST(Golden, RandomTakesAtRandomRates) {
  // A fixed seed makes the random takes the same on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> rates(8000, 200000);
  std::uniform_int_distribution<size_t> lengths(1, 40000);
  std::uniform_real_distribution<double> levels(20, 40000);
  for (int i = 0; i < 60; ++i) {
    const uint32_t rate = rates(rng);
    const size_t n = lengths(rng);
    const double level = levels(rng);
    const auto take = voice(rate, n, level, rng);
    uint32_t out_rate = 0;
    const auto samples = plain::condition(take, rate, out_rate);
    const auto expected = plain::wav(samples, out_rate);
    EXPECT_EQ(conditioned_wav(take, rate), expected) << rate << " " << take.size();
  }
}

}  // namespace
}  // namespace vokari::recorder
