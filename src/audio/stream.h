#pragma once
// The input stream of the audio thread and its per-buffer conversions.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/device.h"
#include "audio/recorder.h"
#include "core/error.h"
#include "platform/audio.h"

namespace vokari::audio {

class CommandChannel;

// Interleaved frames of `channels` samples to one mono sample per frame; a
// short last frame is still divided by the full channel count.
std::vector<int16_t> mono_from_i16(std::span<const int16_t> in, uint16_t channels);
std::vector<int16_t> mono_from_u16(std::span<const uint16_t> in, uint16_t channels);
std::vector<int16_t> mono_from_f32(std::span<const float> in, uint16_t channels);

// The data callback of a stream in one sample format, feeding audio::ingest;
// none for a format the program does not take.
std::optional<platform::DataCallback> data_callback(platform::SampleFormat format,
                                                    platform::StreamConfig config,
                                                    const Shared& shared);

Result<std::unique_ptr<platform::InputStream>> build_stream(platform::AudioHost& host,
                                                            const ResolvedInput& input,
                                                            const Shared& shared);

// The error callback of every stream.
void err_fn(const std::string& error);

// The body of the audio thread; returns once the channel is closed and empty.
void audio_thread(platform::AudioHost& host, std::optional<std::string> preferred, Shared shared,
                  std::shared_ptr<CommandChannel> commands);

}  // namespace vokari::audio
