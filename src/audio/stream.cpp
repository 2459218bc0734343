/*
 * Runs the audio thread. An AudioThread resolves the input at start-up, then serves Start, Stop
 * and SetDevice from the channel until it is closed and empty, and it owns the single open stream.
 * Each stream's callback, chosen by sample format, converts interleaved buffers to mono int16 and
 * hands them to ingest with the config's rate. Start resolves again only when no input is held or
 * the signature changed.
 */
#include "audio/stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/channel.h"
#include "core/diag.h"

namespace vokari::audio {

namespace {

// Calls `mix(first, last)` for each frame of `channels` samples; the result
// is one mono sample.
template <class T, class Mix>
std::vector<int16_t> to_mono(std::span<const T> in, uint16_t channels, Mix mix) {
  // A channel count of 0 is treated as 1, so the loop step is never zero.
  const size_t ch = std::max<size_t>(channels, 1);
  std::vector<int16_t> out;
  out.reserve((in.size() + ch - 1) / ch);
  for (size_t i = 0; i < in.size(); i += ch) {
    // Example: 5 samples with 2 channels give 3 outputs, the last one made from a single sample.
    out.push_back(mix(in.subspan(i, std::min(ch, in.size() - i)), static_cast<int32_t>(ch)));
  }
  return out;
}

template <class T>
platform::DataCallback feeding(platform::StreamConfig config, const Shared& shared,
                               std::vector<int16_t> (*convert)(std::span<const T>, uint16_t)) {
  // The lambda holds copies of the config, the converter and Shared's pointers, so it needs
  // nothing from this call once it returns.
  return [shared, config, convert](const void* samples, size_t count) {
    const auto mono =
        convert(std::span<const T>(static_cast<const T*>(samples), count), config.channels);
    ingest(mono, config.sample_rate, shared);
  };
}

}  // namespace

std::vector<int16_t> mono_from_i16(std::span<const int16_t> in, uint16_t channels) {
  return to_mono(in, channels, [](std::span<const int16_t> frame, int32_t ch) {
    int32_t sum = 0;
    for (int16_t v : frame) sum += v;
    // Division truncates toward zero: the frame {3, -4} averages to 0.
    return static_cast<int16_t>(sum / ch);
  });
}

std::vector<int16_t> mono_from_u16(std::span<const uint16_t> in, uint16_t channels) {
  return to_mono(in, channels, [](std::span<const uint16_t> frame, int32_t ch) {
    int32_t sum = 0;
    // Unsigned samples are centred at 32768: 32768 maps to 0 and 0 maps to -32768.
    for (uint16_t v : frame) sum += static_cast<int32_t>(v) - 32768;
    return static_cast<int16_t>(sum / ch);
  });
}

std::vector<int16_t> mono_from_f32(std::span<const float> in, uint16_t channels) {
  return to_mono(in, channels, [](std::span<const float> frame, int32_t ch) {
    float sum = 0.0f;
    for (float v : frame) sum += v;
    const float avg = sum / static_cast<float>(ch);
    // NaN would pass through clamp unchanged and has no defined int conversion, so it becomes
    // silence.
    if (std::isnan(avg)) return int16_t{0};
    // Example: 0.5 scales to 16383.5 and truncates to 16383; -1.0 gives -32767, so -32768 never
    // appears.
    const float scaled = std::clamp(avg, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::clamp(static_cast<int32_t>(scaled),
                                           int32_t{std::numeric_limits<int16_t>::min()},
                                           int32_t{std::numeric_limits<int16_t>::max()}));
  });
}

std::optional<platform::DataCallback> data_callback(platform::SampleFormat format,
                                                    platform::StreamConfig config,
                                                    const Shared& shared) {
  switch (format) {
    case platform::SampleFormat::I16: return feeding<int16_t>(config, shared, &mono_from_i16);
    case platform::SampleFormat::U16: return feeding<uint16_t>(config, shared, &mono_from_u16);
    case platform::SampleFormat::F32: return feeding<float>(config, shared, &mono_from_f32);
    // Other formats get no callback, and build_stream then reports the format's name.
    default: return std::nullopt;
  }
}

Result<std::unique_ptr<platform::InputStream>> build_stream(platform::AudioHost& host,
                                                            const ResolvedInput& input,
                                                            const Shared& shared) {
  auto on_data = data_callback(input.format, input.config, shared);
  if (!on_data) {
    return fail(std::string("uunderstøttet sample-format: ") +
                platform::sample_format_name(input.format));
  }
  return host.build_input_stream(input.device, input.config, input.format, std::move(*on_data),
                                 &err_fn);
}

void err_fn(const std::string& error) { diag::line("audio stream error: " + error); }

namespace {

// What the audio thread alone owns.
class AudioThread {
 public:
  AudioThread(platform::AudioHost& host, std::optional<std::string> preferred, Shared shared)
      : host_(host), preferred_(std::move(preferred)), shared_(std::move(shared)) {}

  void run(CommandChannel& commands) {
    auto first = resolve_input(host_, preferred_, shared_);
    if (first) {
      input_ = std::move(*first);
    } else {
      diag::line("kunne ikke finde mikrofon: " + first.error().message());
    }
    signature_ = quick_signature(host_, preferred_);

    // The first receive marks start-up as handled, so a wait_idle issued early also waits for the
    // initial resolve.
    while (auto cmd = commands.receive()) {
      switch (cmd->kind) {
        case AudioCmd::Kind::SetDevice: set_device(std::move(cmd->device)); break;
        case AudioCmd::Kind::Start: start(); break;
        case AudioCmd::Kind::Stop: close_stream(); break;
      }
    }
    // Every sender is gone: drop the stream without pausing it.
    stream_.reset();
  }

 private:
  void close_stream() {
    if (!stream_) return;
    (void)stream_->pause();
    stream_.reset();
  }

  void set_device(std::optional<std::string> name) {
    // The choice named again (the settings page does so as it starts, which
    // may be during a take) changes nothing: the take keeps its stream, and
    // the next start resolves again if the device changed meanwhile.
    if (stream_ && name == preferred_) return;
    preferred_ = std::move(name);
    close_stream();
    auto resolved = resolve_input(host_, preferred_, shared_);
    if (resolved) {
      input_ = std::move(*resolved);
    } else {
      // With no input held, the next Start must resolve before it can build a stream.
      input_.reset();
    }
    signature_ = quick_signature(host_, preferred_);
  }

  void start() {
    std::string current = quick_signature(host_, preferred_);
    // Example: the default device changes from A to B between takes; the middle part of the
    // signature differs, so the device is resolved again.
    if (!input_ || !signature_ || current != *signature_) {
      auto resolved = resolve_input(host_, preferred_, shared_);
      if (resolved) {
        input_ = std::move(*resolved);
        signature_ = std::move(current);
      } else {
        diag::line("kunne ikke finde mikrofon: " + resolved.error().message());
        // A failed resolve keeps any input already held and reuses it. The signature is left
        // unchanged, so the next Start tries again.
        if (!input_) return;
      }
    }
    // An open stream is paused and dropped first, so only one stream feeds ingest at a time.
    close_stream();

    auto built = build_stream(host_, *input_, shared_);
    Result<void> started = built ? (*built)->play() : Result<void>(fail(built.error()));
    if (started) {
      stream_ = std::move(*built);
      return;
    }
    diag::line("kunne ikke starte mikrofon: " + started.error().message());
    // Clearing both forces a full resolve on the next Start.
    input_.reset();
    signature_.reset();
  }

  platform::AudioHost& host_;
  std::optional<std::string> preferred_;
  Shared shared_;
  std::optional<ResolvedInput> input_;
  std::optional<std::string> signature_;
  std::unique_ptr<platform::InputStream> stream_;
};

}  // namespace

void audio_thread(platform::AudioHost& host, std::optional<std::string> preferred, Shared shared,
                  std::shared_ptr<CommandChannel> commands) {
  AudioThread(host, std::move(preferred), std::move(shared)).run(*commands);
}

}  // namespace vokari::audio
