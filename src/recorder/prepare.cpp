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

// Hands each 16 kHz sample to `sink`: the average of the input samples that
// fall on it.
// The sink travels by value, so its state can stay in registers.
template <class Sink>
Sink downsample_each(std::span<const int16_t> s, uint32_t rate, Sink sink) {
  const size_t len = s.size();
  if (rate % kUploadRate == 0) {
    // Whole groups (48 kHz: 3 samples): the same positions, found faster.
    const size_t k = rate / kUploadRate;
    for (size_t a = 0; a + k <= len; a += k) {
      int64_t sum = 0;
      for (size_t i = a; i < a + k; ++i) sum += s[i];
      sink(static_cast<int16_t>(sum / static_cast<int64_t>(k)));
    }
    return sink;
  }
  const double r = static_cast<double>(rate) / kUploadRate;
  // The positions are never negative, so truncation is the floor.
  auto position = [r](size_t j) { return static_cast<size_t>(static_cast<double>(j) * r); };
  const auto m = static_cast<size_t>(static_cast<double>(len) / r);
  size_t a = 0;  // position(0)
  for (size_t j = 0; j < m; ++j) {
    const size_t next = position(j + 1);
    const size_t e = std::max(std::min(next, len), a + 1);
    int64_t sum = 0;
    for (size_t i = a; i < e; ++i) sum += s[i];
    sink(static_cast<int16_t>(sum / static_cast<int64_t>(e - a)));
    a = next;
  }
  return sink;
}

size_t downsampled_size(size_t len, uint32_t rate) {
  return static_cast<size_t>(static_cast<double>(len) / (static_cast<double>(rate) / kUploadRate));
}

float to_float(int16_t s) { return static_cast<float>(s) / 32768.0f; }

// 80 Hz first-order high-pass in single precision; the first output is 0.
class HighPass {
 public:
  explicit HighPass(uint32_t rate) : alpha_(kRc / (kRc + 1.0f / static_cast<float>(rate))) {}
  float operator()(float x) {
    if (!started_) {
      prev_x_ = x;
      started_ = true;
    }
    prev_y_ = alpha_ * (prev_y_ + x - prev_x_);
    prev_x_ = x;
    return prev_y_;
  }

 private:
  static constexpr float kRc = 0.0019894368f;  // 1 / (2 pi 80 Hz)
  float alpha_;
  float prev_y_ = 0.0f;
  float prev_x_ = 0.0f;
  bool started_ = false;
};

// The sum of squares and the peak of the filtered signal, sample by sample.
struct Loudness {
  explicit Loudness(uint32_t rate) : filter(rate) {}
  void operator()(int16_t v) {
    const float y = filter(to_float(v));
    sum += y * y;
    peak = std::max(peak, std::fabs(y));
  }
  HighPass filter;
  float sum = 0.0f;
  float peak = 0.0f;
};

// Towards an RMS of 0.1: never below 1, at most 8, and the peak kept at or
// below 0.95. 1 means the samples stay as they are.
float gain_for(const Loudness& l, size_t count) {
  const float rms = std::sqrt(l.sum / static_cast<float>(count));
  if (rms <= 0.00001f) return 1.0f;
  float g = std::clamp(0.1f / rms, 1.0f, 8.0f);
  if (g * l.peak > 0.95f) g = 0.95f / l.peak;
  return g > 1.0f ? g : 1.0f;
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

std::vector<int16_t> downsample_16k(std::span<const int16_t> samples, uint32_t rate) {
  std::vector<int16_t> out(downsampled_size(samples.size(), rate));
  struct Write {
    int16_t* at;
    void operator()(int16_t v) { *at++ = v; }
  };
  downsample_each(samples, rate, Write{out.data()});
  return out;
}

std::vector<int16_t> condition_samples(std::span<const int16_t> samples, uint32_t rate,
                                       uint32_t& out_rate) {
  const std::span<const int16_t> kept = trim(samples, rate);
  out_rate = rate > kUploadRate ? kUploadRate : rate;

  // The first filter pass measures while the samples are gathered; the
  // second, after the gain is known, writes. Running the filter twice keeps a
  // 600 s take free of a buffer of floats.
  struct Gather {
    int16_t* at;
    Loudness loudness;
    void operator()(int16_t v) {
      *at++ = v;
      loudness(v);
    }
  };
  std::vector<int16_t> out;
  Gather gathered{nullptr, Loudness(out_rate)};
  if (rate > kUploadRate) {
    out.resize(downsampled_size(kept.size(), rate));
    gathered = downsample_each(kept, rate, Gather{out.data(), Loudness(out_rate)});
  } else {
    out.resize(kept.size());
    gathered = Gather{out.data(), Loudness(out_rate)};
    for (int16_t v : kept) gathered(v);
  }
  if (out.empty()) return out;

  const float gain = gain_for(gathered.loudness, out.size());
  HighPass filter(out_rate);
  for (int16_t& v : out) {
    float y = filter(to_float(v));
    if (gain > 1.0f) y *= gain;
    v = static_cast<int16_t>(std::clamp(y, -1.0f, 1.0f) * 32767.0f);
  }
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
