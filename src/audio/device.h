#pragma once
// Choosing the input device: the preferred name, the system default, and the
// rule that a Bluetooth microphone gives way to the built-in one while the lid
// is open (a headset's microphone is far worse than the laptop's own).

#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.h"
#include "core/error.h"
#include "platform/audio.h"

namespace vokari::audio {

struct ResolvedInput {
  platform::DeviceRef device;
  platform::StreamConfig config;
  platform::SampleFormat format = platform::SampleFormat::I16;
};

// Stores the chosen device's rate in shared.rate on success.
Result<ResolvedInput> resolve_input(platform::AudioHost& host,
                                    const std::optional<std::string>& preferred,
                                    const Shared& shared);

// "{preferred}|{default device name}|{lid open}": when it changes, the device
// is resolved again.
std::string quick_signature(platform::AudioHost& host, const std::optional<std::string>& preferred);

}  // namespace vokari::audio

namespace vokari::coreaudio_dev {

// The device name to look for: `name` when present (empty: the default input),
// with the Bluetooth rule applied. None when nothing matches.
std::optional<std::string> effective_input_name(platform::AudioHost& host, std::string_view name);

}  // namespace vokari::coreaudio_dev
