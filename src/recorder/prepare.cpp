#include "recorder/prepare.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/recorder.h"
#include "core/diag.h"
#include "core/memory.h"
#include "core/numbers.h"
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

std::string one_decimal(double value) { return fixed_decimals(value, 1); }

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

constexpr size_t kWavHeader = 44;

// Where the conditioned samples go: a plain array, or the data chunk of a WAV
// file (16-bit little-endian), so a long take needs no second copy.
struct VectorStore {
  int16_t* at;
  void set(size_t i, int16_t v) const { at[i] = v; }
  int16_t get(size_t i) const { return at[i]; }
};
struct WavStore {
  uint8_t* at;
  void set(size_t i, int16_t v) const {
    const auto u = static_cast<uint16_t>(v);
    at[2 * i] = static_cast<uint8_t>(u);
    at[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  int16_t get(size_t i) const {
    return static_cast<int16_t>(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
  }
};

size_t conditioned_size(std::span<const int16_t> kept, uint32_t rate) {
  return rate > kUploadRate ? downsampled_size(kept.size(), rate) : kept.size();
}

// Resampling, the 80 Hz high-pass and the gain, into `store`. The first filter
// pass measures while the samples are gathered; the second, once the gain is
// known, writes. Running the filter twice keeps a 600 s take free of a buffer
// of floats.
template <class Store>
void condition_into(std::span<const int16_t> kept, uint32_t rate, Store store) {
  const uint32_t out_rate = rate > kUploadRate ? kUploadRate : rate;
  struct Gather {
    Store store;
    size_t n;
    Loudness loudness;
    void operator()(int16_t v) {
      store.set(n++, v);
      loudness(v);
    }
  };
  Gather gathered{store, 0, Loudness(out_rate)};
  if (rate > kUploadRate) {
    gathered = downsample_each(kept, rate, gathered);
  } else {
    for (int16_t v : kept) gathered(v);
  }
  const size_t count = gathered.n;
  if (count == 0) return;
  const float gain = gain_for(gathered.loudness, count);
  HighPass filter(out_rate);
  for (size_t i = 0; i < count; ++i) {
    float y = filter(to_float(store.get(i)));
    if (gain > 1.0f) y *= gain;
    store.set(i, static_cast<int16_t>(std::clamp(y, -1.0f, 1.0f) * 32767.0f));
  }
}

// A zeroed WAV file of `count` samples with its header written. The buffer of
// a long take asks for huge pages: touching fresh memory page by page is what
// costs most on some machines.
std::vector<uint8_t> wav_buffer(size_t count, uint32_t rate) {
  const auto data_size = static_cast<uint32_t>(count * 2);
  const size_t total = kWavHeader + static_cast<size_t>(data_size);
  std::vector<uint8_t> out;
  out.reserve(total);
  memory::prefer_huge_pages(out.data(), total);
  out.resize(total);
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
  return out;
}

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
  std::vector<int16_t> out(conditioned_size(kept, rate));
  condition_into(kept, rate, VectorStore{out.data()});
  return out;
}

std::vector<uint8_t> wav_bytes(std::span<const int16_t> samples, uint32_t rate) {
  std::vector<uint8_t> out = wav_buffer(samples.size(), rate);
  WavStore store{out.data() + kWavHeader};
  for (size_t i = 0; i < samples.size(); ++i) store.set(i, samples[i]);
  return out;
}

std::vector<uint8_t> conditioned_wav(std::span<const int16_t> samples, uint32_t rate) {
  const std::span<const int16_t> kept = trim(samples, rate);
  const uint32_t out_rate = rate > kUploadRate ? kUploadRate : rate;
  std::vector<uint8_t> out = wav_buffer(conditioned_size(kept, rate), out_rate);
  condition_into(kept, rate, WavStore{out.data() + kWavHeader});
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
      mic = db::preferred_mic(*db);
    }
    st.recorder->set_device(std::move(mic));
    return fail(kMicAccessError);
  }

  st.silent_takes.store(0);
  if (peak < 30) return std::nullopt;

  return PreparedAudio{conditioned_wav(samples, rate), seconds};
}

}  // namespace vokari::recorder
