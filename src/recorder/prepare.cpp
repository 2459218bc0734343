#include "recorder/prepare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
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

// The largest |sample|, where -32768 counts as 32768: the larger of the
// maximum and minus the minimum, eight samples at a time in a vector of the
// compiler's (the absolute value of -32768 would not fit 16 bits).
uint32_t peak_of(std::span<const int16_t> s) {
  using Samples8 = int16_t __attribute__((vector_size(16)));
  Samples8 lo{};
  Samples8 hi{};
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    Samples8 v;
    std::memcpy(&v, &s[i], sizeof v);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  int32_t low = 0;
  int32_t high = 0;
  for (size_t l = 0; l < 8; ++l) {
    low = std::min<int32_t>(low, lo[l]);
    high = std::max<int32_t>(high, hi[l]);
  }
  for (; i < s.size(); ++i) {
    low = std::min<int32_t>(low, s[i]);
    high = std::max<int32_t>(high, s[i]);
  }
  return static_cast<uint32_t>(std::max(high, -low));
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

// The average of `count` samples from their sum, truncated toward zero, by a
// multiplication with 2^32 / count rounded up in place of a division. The
// rounding adds less than count / 2^17 to a quotient whose fraction is at
// most 1 - 1 / count, so the result is exact while count² < 2^17; larger
// counts divide.
class Average {
 public:
  static constexpr uint64_t kExactUpTo = 362;
  explicit Average(uint64_t count)
      : count_(static_cast<int64_t>(count)),
        magic_(count <= kExactUpTo ? (uint64_t{1} << 32) / count + 1 : 0) {}
  int16_t of(int64_t sum) const {
    if (magic_ == 0) return static_cast<int16_t>(sum / count_);
    // Without branches: the sign of a sum of sound is a coin toss.
    const int64_t sign = sum >> 63;  // 0 or -1
    const auto size = static_cast<uint64_t>((sum ^ sign) - sign);
    const auto q = static_cast<int64_t>((size * magic_) >> 32);
    return static_cast<int16_t>((q ^ sign) - sign);
  }

 private:
  int64_t count_;
  uint64_t magic_;
};

// The samples at the final rate, one after another: the input as it is, or
// brought down to 16 kHz by averaging the input samples that fall on each.
struct Unchanged {
  const int16_t* at;
  [[gnu::always_inline]] int16_t next() { return *at++; }
};

// Rates that are whole multiples of 16 kHz (48 kHz: groups of 3): the same
// positions as Fractional, found faster. K is the group's size where it is
// known when compiling, for the common rates, or 0.
template <size_t K>
struct WholeGroups {
  const int16_t* at;
  size_t k;
  Average average;
  [[gnu::always_inline]] int16_t next() {
    const size_t n = K != 0 ? K : k;
    int64_t sum = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) sum += at[i];
    at += n;
    return average.of(sum);
  }
};

// Other rates: output j averages the input from ⌊j·r⌋ up to ⌊(j + 1)·r⌋,
// at least one sample and not beyond the end.
struct Fractional {
  const int16_t* s;
  size_t len;
  double r;
  std::span<const Average> averages;  // by count of input samples
  int64_t j = 0;
  size_t a = 0;
  [[gnu::always_inline]] int16_t next() {
    // The positions are never negative, so truncation is the floor.
    const auto next = static_cast<size_t>(static_cast<int64_t>(static_cast<double>(++j) * r));
    const size_t e = std::max(std::min(next, len), a + 1);
    int64_t sum = 0;
    for (size_t i = a; i < e; ++i) sum += s[i];
    const size_t count = e - a;
    a = next;
    return count < averages.size() ? averages[count].of(sum) : Average(count).of(sum);
  }
};

// The number of samples at the final rate.
size_t final_count(size_t len, uint32_t rate) {
  if (rate <= kUploadRate) return len;
  if (rate % kUploadRate == 0) return len / (rate / kUploadRate);
  return static_cast<size_t>(static_cast<double>(len) / (static_cast<double>(rate) / kUploadRate));
}

// Calls use(source, count) with the source of the samples at the final rate
// and their number.
template <class Use>
void with_source(std::span<const int16_t> s, uint32_t rate, Use use) {
  const size_t len = s.size();
  if (rate <= kUploadRate) {
    use(Unchanged{s.data()}, final_count(len, rate));
  } else if (rate % kUploadRate == 0) {
    const size_t k = rate / kUploadRate;
    const size_t count = final_count(len, rate);
    if (k == 3) {
      use(WholeGroups<3>{s.data(), k, Average(k)}, count);
    } else if (k == 6) {
      use(WholeGroups<6>{s.data(), k, Average(k)}, count);
    } else {
      use(WholeGroups<0>{s.data(), k, Average(k)}, count);
    }
  } else {
    const double r = static_cast<double>(rate) / kUploadRate;
    // A 16 kHz sample spans ⌊r⌋ or ⌈r⌉ input samples; fewer at the very end.
    std::vector<Average> averages;
    for (size_t count = 0; count <= static_cast<size_t>(r) + 1; ++count) {
      averages.emplace_back(std::max<size_t>(count, 1));
    }
    use(Fractional{s.data(), len, r, averages}, final_count(len, rate));
  }
}

float to_float(int16_t s) { return static_cast<float>(s) / 32768.0f; }

// std::clamp for any y but NaN, in the form that becomes min and max
// instructions.
int16_t to_sample(float y) {
  return static_cast<int16_t>(std::min(std::max(y, -1.0f), 1.0f) * 32767.0f);
}

// 80 Hz first-order high-pass in single precision.
float alpha_for(uint32_t rate) {
  constexpr float kRc = 0.0019894368f;  // 1 / (2 pi 80 Hz)
  return kRc / (kRc + 1.0f / static_cast<float>(rate));
}

// The filter's memory: the previous input and output. The first output is
// 0, as if the first input had been there before.
struct FilterState {
  float prev_x = 0.0f;
  float prev_y = 0.0f;
};

// Towards an RMS of 0.1: never below 1, at most 8, and the peak kept at or
// below 0.95. 1 means the samples stay as they are.
float gain_for(float sum, float peak, size_t count) {
  const float rms = std::sqrt(sum / static_cast<float>(count));
  if (rms <= 0.00001f) return 1.0f;
  float g = std::clamp(0.1f / rms, 1.0f, 8.0f);
  if (g * peak > 0.95f) g = 0.95f / peak;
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

// Where the conditioned samples go, in runs of samples: a plain array, or
// the data chunk of a WAV file (16-bit little-endian), so a long take needs
// no second copy. Samples are appended once and then rewritten in place.
struct SampleStore {
  std::vector<int16_t>& out;
  void append(const int16_t* from, size_t n) { out.insert(out.end(), from, from + n); }
  void load(size_t at, int16_t* to, size_t n) const { std::copy_n(out.data() + at, n, to); }
  void save(size_t at, const int16_t* from, size_t n) { std::copy_n(from, n, out.data() + at); }
};

struct WavStore {
  WavFile& out;
  void append(const int16_t* from, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(from);
      out.insert(out.end(), bytes, bytes + 2 * n);
    } else {
      const size_t at = out.size();
      out.resize(at + 2 * n);
      to_le(from, n, out.data() + at);
    }
  }
  void load(size_t at, int16_t* to, size_t n) const {
    std::memcpy(to, out.data() + kWavHeader + 2 * at, 2 * n);
    if constexpr (std::endian::native != std::endian::little) {
      for (size_t i = 0; i < n; ++i) to[i] = std::byteswap(to[i]);
    }
  }
  void save(size_t at, const int16_t* from, size_t n) {
    to_le(from, n, out.data() + kWavHeader + 2 * at);
  }
  static void to_le(const int16_t* from, size_t n, uint8_t* to) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to, from, 2 * n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        const int16_t v = std::byteswap(from[i]);
        std::memcpy(to + 2 * i, &v, 2);
      }
    }
  }
};

// The second pass runs the filter over stretches of kStretch samples side by
// side, kLanes at a time, each from the filter state the first pass noted at
// its start: the same operations on the same values as one long run, but
// without waiting for each sample's output before the next.
constexpr size_t kStretch = 1024;
constexpr size_t kLanes = 16;
constexpr size_t kGroup = kStretch * kLanes;

// The first pass: keeps each sample, filters it and measures the output,
// noting the filter state at the start of each stretch.
struct Measured {
  FilterState filter;
  float sum = 0.0f;   // of the squares, in sample order
  float peak = 0.0f;  // largest |y|
};

// The first pass over the n samples from `first`, into `block`. Without a
// call inside (and not inlined into the loop that has one), so that the
// state stays in registers: the filter's output is needed for the next
// sample, and a round trip through memory would add to every one.
template <class Source>
[[gnu::noinline]] void measure_block(Source& source_in, size_t first, size_t n, float alpha,
                                     int16_t* block, FilterState* states, Measured& m) {
  Source source = source_in;
  float prev_x = m.filter.prev_x;
  float prev_y = m.filter.prev_y;
  float sum = m.sum;
  float peak = m.peak;
  for (size_t i = 0; i < n; ++i) {
    const int16_t v = source.next();
    const float x = to_float(v);
    if ((first + i) % kStretch == 0) {
      if (first + i == 0) prev_x = x;
      states[(first + i) / kStretch] = {prev_x, prev_y};
    }
    prev_y = alpha * (prev_y + x - prev_x);
    prev_x = x;
    sum += prev_y * prev_y;
    peak = std::max(peak, std::fabs(prev_y));
    block[i] = v;
  }
  source_in = source;
  m = {{prev_x, prev_y}, sum, peak};
}

// The samples go to the store a group at a time, through `block` (kGroup
// samples).
template <class Source, class Store>
Measured gather(Source source, size_t count, float alpha, Store& store, FilterState* states,
                int16_t* block) {
  Measured m;
  for (size_t at = 0; at < count; at += kGroup) {
    const size_t n = std::min(kGroup, count - at);
    measure_block(source, at, n, alpha, block, states, m);
    store.append(block, n);
  }
  return m;
}

// The second pass over samples [at, at + n): filter from `state`, apply the
// gain and convert back, one sample after another.
void finish_run(int16_t* s, size_t n, FilterState state, float alpha, float gain) {
  for (size_t i = 0; i < n; ++i) {
    const float x = to_float(s[i]);
    state.prev_y = alpha * (state.prev_y + x - state.prev_x);
    state.prev_x = x;
    s[i] = to_sample(state.prev_y * gain);
  }
}

// The second pass over one group of kLanes stretches. The lanes are held in
// vectors of the compiler's, four lanes each, whose operations are those of
// the scalar code lane by lane: IEEE single-precision arithmetic and a
// truncating conversion.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
constexpr size_t kVectors = kLanes / 4;
static_assert(kLanes % 4 == 0 && kLanes <= 16, "the loops over the lanes unroll fully");

void finish_group(int16_t* s, const FilterState* states, float alpha, float gain) {
  std::array<Floats4, kVectors> prev_x;
  std::array<Floats4, kVectors> prev_y;
#pragma GCC unroll 16
  for (size_t l = 0; l < kLanes; ++l) {
    prev_x[l / 4][l % 4] = states[l].prev_x;
    prev_y[l / 4][l % 4] = states[l].prev_y;
  }
  const Floats4 low = Floats4{} - 1.0f;
  const Floats4 high = Floats4{} + 1.0f;
  // A few rows at a time, each row sample i of every stretch side by side.
  constexpr size_t kRows = 64;
  std::array<Floats4, kRows * kVectors> rows;
  std::array<Ints4, kRows * kVectors> out;
  for (size_t first = 0; first < kStretch; first += kRows) {
    for (size_t i = 0; i < kRows; ++i) {
#pragma GCC unroll 16
      for (size_t l = 0; l < kLanes; ++l) {
        rows[i * kVectors + l / 4][l % 4] = to_float(s[l * kStretch + first + i]);
      }
    }
    for (size_t i = 0; i < kRows; ++i) {
#pragma GCC unroll 4
      for (size_t v = 0; v < kVectors; ++v) {
        const Floats4 x = rows[i * kVectors + v];
        prev_y[v] = alpha * (prev_y[v] + x - prev_x[v]);
        prev_x[v] = x;
        Floats4 y = prev_y[v] * gain;
        y = y < low ? low : y;
        y = high < y ? high : y;
        out[i * kVectors + v] = __builtin_convertvector(y * 32767.0f, Ints4);
      }
    }
    for (size_t i = 0; i < kRows; ++i) {
#pragma GCC unroll 16
      for (size_t l = 0; l < kLanes; ++l) {
        s[l * kStretch + first + i] = static_cast<int16_t>(out[i * kVectors + l / 4][l % 4]);
      }
    }
  }
}

// Resampling, the 80 Hz high-pass and the gain, appended to `store`. The
// first pass measures while the samples are gathered; the second, once the
// gain is known, filters again and writes. Running the filter twice keeps a
// 600 s take free of a buffer of floats. A gain of 1 multiplies exactly.
template <class Store>
void condition_into(std::span<const int16_t> kept, uint32_t rate, Store& store) {
  const uint32_t out_rate = rate > kUploadRate ? kUploadRate : rate;
  const float alpha = alpha_for(out_rate);
  const size_t count = final_count(kept.size(), rate);
  if (count == 0) return;
  std::vector<FilterState> states(count / kStretch + 1);
  std::vector<int16_t> block(kGroup);
  Measured measured;
  with_source(kept, rate, [&](auto source, size_t n) {
    measured = gather(source, n, alpha, store, states.data(), block.data());
  });
  const float gain = gain_for(measured.sum, measured.peak, count);

  size_t at = 0;
  for (; at + kGroup <= count; at += kGroup) {
    store.load(at, block.data(), kGroup);
    finish_group(block.data(), &states[at / kStretch], alpha, gain);
    store.save(at, block.data(), kGroup);
  }
  if (at < count) {
    const size_t rest = count - at;
    store.load(at, block.data(), rest);
    finish_run(block.data(), rest, states[at / kStretch], alpha, gain);
    store.save(at, block.data(), rest);
  }
}

// An empty WAV file with its header, room reserved for `count` samples and
// backed with memory at once: touching fresh memory page by page is what
// costs most on some machines.
WavFile wav_start(size_t count, uint32_t rate) {
  const auto data_size = static_cast<uint32_t>(count * 2);
  const size_t total = kWavHeader + static_cast<size_t>(data_size);
  WavFile out;
  out.reserve(total);
  memory::populate(out.data(), total);
  out.resize(kWavHeader);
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
  std::vector<int16_t> out;
  with_source(samples, rate, [&](auto source, size_t n) {
    out.resize(n);
    for (int16_t& v : out) v = source.next();
  });
  return out;
}

std::vector<int16_t> condition_samples(std::span<const int16_t> samples, uint32_t rate,
                                       uint32_t& out_rate) {
  const std::span<const int16_t> kept = trim(samples, rate);
  out_rate = rate > kUploadRate ? kUploadRate : rate;
  std::vector<int16_t> out;
  out.reserve(final_count(kept.size(), rate));
  SampleStore store{out};
  condition_into(kept, rate, store);
  return out;
}

WavFile wav_bytes(std::span<const int16_t> samples, uint32_t rate) {
  WavFile out = wav_start(samples.size(), rate);
  WavStore{out}.append(samples.data(), samples.size());
  return out;
}

WavFile conditioned_wav(std::span<const int16_t> samples, uint32_t rate) {
  const std::span<const int16_t> kept = trim(samples, rate);
  const uint32_t out_rate = rate > kUploadRate ? kUploadRate : rate;
  WavFile out = wav_start(final_count(kept.size(), rate), out_rate);
  WavStore store{out};
  condition_into(kept, rate, store);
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
    st.recorder->set_device(
        st.db.patiently([](db::Connection& c) { return db::preferred_mic(c); }));
    return fail(kMicAccessError);
  }

  st.silent_takes.store(0);
  if (peak < 30) return std::nullopt;

  return PreparedAudio{conditioned_wav(samples, rate), seconds};
}

}  // namespace vokari::recorder
