#include "recorder/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/recorder.h"
#include "core/diag.h"
#include "db/db.h"
#include "state/app.h"

namespace vokari::recorder {

namespace {

constexpr uint32_t kUploadRate = 16000;

uint32_t abs16(int16_t s) { return static_cast<uint32_t>(s < 0 ? -static_cast<int32_t>(s) : s); }

uint32_t peak_of(std::span<const int16_t> s) {
  uint32_t peak = 0;
  for (int16_t v : s) peak = std::max(peak, abs16(v));
  return peak;
}

std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// The part with speech: from the first loud 20 ms window to the last, plus a
// 125 ms margin each side. A loud window has a peak of 41 or more.
std::span<const int16_t> trim(std::span<const int16_t> s, uint32_t rate) {
  const size_t n = s.size();
  const size_t w = std::max<size_t>(rate / 50, 1);
  const size_t margin = rate / 8;
  auto loud = [&](size_t lo, size_t hi) { return peak_of(s.subspan(lo, hi - lo)) >= 41; };

  size_t start = 0;
  for (size_t lo = 0; lo < n; lo += w) {
    if (loud(lo, std::min(lo + w, n))) {
      start = lo > margin ? lo - margin : 0;
      break;
    }
  }
  size_t end = n;
  for (size_t hi = n; hi > 0;) {
    const size_t lo = hi > w ? hi - w : 0;
    if (loud(lo, hi)) {
      end = std::min(hi + margin, n);
      break;
    }
    hi = lo;
  }
  if (end <= start) return {};
  return s.subspan(start, end - start);
}

}  // namespace

// Each output sample is the average of the input samples that fall on it.
std::vector<int16_t> downsample_16k(std::span<const int16_t> s, uint32_t rate) {
  const size_t len = s.size();
  const double r = static_cast<double>(rate) / kUploadRate;
  // The positions are never negative, so truncation is the floor.
  auto position = [r](size_t j) { return static_cast<size_t>(static_cast<double>(j) * r); };
  const auto m = static_cast<size_t>(static_cast<double>(len) / r);
  std::vector<int16_t> out;
  out.reserve(m);
  if (rate % kUploadRate == 0) {
    // Whole groups (48 kHz: 3 samples): the same positions, found faster.
    const size_t k = rate / kUploadRate;
    for (size_t a = 0; a + k <= len; a += k) {
      int64_t sum = 0;
      for (size_t i = a; i < a + k; ++i) sum += s[i];
      out.push_back(static_cast<int16_t>(sum / static_cast<int64_t>(k)));
    }
    return out;
  }
  size_t a = 0;  // position(0)
  for (size_t j = 0; j < m; ++j) {
    const size_t next = position(j + 1);
    const size_t e = std::max(std::min(next, len), a + 1);
    int64_t sum = 0;
    for (size_t i = a; i < e; ++i) sum += s[i];
    out.push_back(static_cast<int16_t>(sum / static_cast<int64_t>(e - a)));
    a = next;
  }
  return out;
}

namespace {

// 80 Hz first-order high-pass in single precision.
class HighPass {
 public:
  HighPass(float first, uint32_t rate)
      : alpha_(kRc / (kRc + 1.0f / static_cast<float>(rate))), prev_x_(first) {}
  float operator()(float x) {
    prev_y_ = alpha_ * (prev_y_ + x - prev_x_);
    prev_x_ = x;
    return prev_y_;
  }

 private:
  static constexpr float kRc = 0.0019894368f;  // 1 / (2 pi 80 Hz)
  float alpha_;
  float prev_y_ = 0.0f;
  float prev_x_;
};

float to_float(int16_t s) { return static_cast<float>(s) / 32768.0f; }

// The filter, then a gain towards an RMS of 0.1 that never attenuates, is at
// most 8 and keeps the peak at or below 0.95. The filter runs twice (once to
// measure, once to write) so no buffer of floats is needed for a long take.
void filter_and_level(std::vector<int16_t>& s, uint32_t rate) {
  float sum = 0.0f;
  float peak = 0.0f;
  {
    HighPass hp(to_float(s[0]), rate);
    for (int16_t v : s) {
      const float y = hp(to_float(v));
      sum += y * y;
      peak = std::max(peak, std::fabs(y));
    }
  }
  const float rms = std::sqrt(sum / static_cast<float>(s.size()));
  float gain = 1.0f;
  if (rms > 0.00001f) {
    float g = std::clamp(0.1f / rms, 1.0f, 8.0f);
    if (g * peak > 0.95f) g = 0.95f / peak;
    if (g > 1.0f) gain = g;
  }

  HighPass hp(to_float(s[0]), rate);
  for (int16_t& v : s) {
    float y = hp(to_float(v));
    if (gain > 1.0f) y *= gain;
    v = static_cast<int16_t>(std::clamp(y, -1.0f, 1.0f) * 32767.0f);
  }
}

// Writes little-endian fields into a buffer sized in advance.
class ByteWriter {
 public:
  explicit ByteWriter(uint8_t* at) : at_(at) {}
  void u16(uint16_t v) {
    *at_++ = static_cast<uint8_t>(v);
    *at_++ = static_cast<uint8_t>(v >> 8);
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void tag(const char (&t)[5]) {
    for (int i = 0; i < 4; ++i) *at_++ = static_cast<uint8_t>(t[i]);
  }

 private:
  uint8_t* at_;
};

}  // namespace

std::vector<int16_t> condition_samples(std::span<const int16_t> samples, uint32_t rate,
                                       uint32_t& out_rate) {
  const std::span<const int16_t> kept = trim(samples, rate);
  std::vector<int16_t> out;
  if (rate > kUploadRate) {
    out = downsample_16k(kept, rate);
    out_rate = kUploadRate;
  } else {
    out.assign(kept.begin(), kept.end());
    out_rate = rate;
  }
  if (!out.empty()) filter_and_level(out, out_rate);
  return out;
}

std::vector<uint8_t> wav_bytes(std::span<const int16_t> samples, uint32_t rate) {
  const auto data_size = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out(44 + static_cast<size_t>(data_size));
  ByteWriter w(out.data());
  w.tag("RIFF");
  w.u32(36 + data_size);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);  // integer PCM
  w.u16(1);  // mono
  w.u32(rate);
  w.u32(rate * 2);
  w.u16(2);
  w.u16(16);
  w.tag("data");
  w.u32(data_size);
  for (int16_t s : samples) w.u16(static_cast<uint16_t>(s));
  return out;
}

Result<std::optional<PreparedAudio>> prepare_audio(App& app, std::span<const int16_t> samples,
                                                   uint32_t rate) {
  if (samples.empty()) {
    diag::line("ingen samples (for kort tryk / mikrofon ikke klar endnu)");
    return std::nullopt;
  }
  state::AppState& st = app.state();
  const uint32_t peak = peak_of(samples);
  const double seconds = static_cast<double>(samples.size()) / static_cast<double>(rate);

  if (peak == 0) {
    // Nothing but zeros is what a microphone without permission delivers. One
    // short such take is forgiven: the device may not have been ready yet.
    const uint32_t k = st.silent_takes.fetch_add(1) + 1;
    if (seconds < 2.5 && k < 2) {
      diag::line("kun stilhed (" + one_decimal(seconds) +
                 "s) — kold opstart/for tidligt sluppet; springer over");
      return std::nullopt;
    }
    diag::line("stilhed (peak=0), " + std::to_string(k) + ". gang / " + one_decimal(seconds) +
               "s — mikrofon-adgang nægtet?");
    std::optional<std::string> mic;
    {
      auto db = st.db.lock();
      mic = db::get_setting(*db, "mic_id");
    }
    if (mic && mic->empty()) mic.reset();
    st.recorder->set_device(std::move(mic));
    return fail(kMicAccessError);
  }

  st.silent_takes.store(0);
  if (peak < 30) return std::nullopt;

  uint32_t out_rate = rate;
  const std::vector<int16_t> conditioned = condition_samples(samples, rate, out_rate);
  return PreparedAudio{wav_bytes(conditioned, out_rate), seconds};
}

}  // namespace vokari::recorder
