/*
 * Picks the microphone for the audio thread. effective_input_name turns a preferred name, or the
 * system default, into a name under the Bluetooth rule. resolve_input finds that name among the
 * input-capable devices, falls back to the default input, and reads that device's default config.
 * quick_signature gives the cheap string the thread compares to decide when to resolve again.
 */
#include "audio/device.h"

#include <vector>

namespace vokari::audio {

Result<ResolvedInput> resolve_input(platform::AudioHost& host,
                                    const std::optional<std::string>& preferred,
                                    const Shared& shared) {
  const std::string wanted = preferred.value_or("");
  std::optional<std::string> name = coreaudio_dev::effective_input_name(host, wanted);
  // When the entry list has no match (or is empty), the preferred name is still searched for among
  // host.devices below before falling back to the default.
  if (!name && !wanted.empty()) name = wanted;

  platform::DeviceRef device;
  if (name && !name->empty()) {
    auto devices = host.devices();
    if (!devices) return fail(devices.error());
    for (const auto& d : *devices) {
      if (!d->supports_input()) continue;
      auto n = d->name();
      if (n && *n == *name) {
        device = d;
        break;
      }
    }
    // A name that no input device carries falls back to the default input instead of failing.
    if (!device) {
      auto fallback = host.default_input_device();
      if (!fallback) return fail("ingen mikrofon fundet");
      device = *fallback;
    }
  } else {
    auto fallback = host.default_input_device();
    if (!fallback) return fail("ingen standard-mikrofon");
    device = *fallback;
  }

  auto config = device->default_input_config();
  if (!config) return fail(config.error());
  // Published only on success, so a failed resolve leaves the rate of the device resolved before.
  shared.rate->store(config->sample_rate);
  return ResolvedInput{device, {config->channels, config->sample_rate}, config->format};
}

std::string quick_signature(platform::AudioHost& host, const std::optional<std::string>& preferred) {
  std::string default_name;
  if (auto d = host.default_input_device()) {
    if (auto n = (*d)->name()) default_name = *n;
  }
  std::string out = preferred.value_or("");
  out += '|';
  out += default_name;
  out += '|';
  out += host.lid_is_open() ? "true" : "false";
  return out;
}

}  // namespace vokari::audio

namespace vokari::coreaudio_dev {

namespace {

bool is_bluetooth(platform::Transport t) {
  return t == platform::Transport::Bluetooth || t == platform::Transport::BluetoothLE;
}

}  // namespace

std::optional<std::string> effective_input_name(platform::AudioHost& host, std::string_view name) {
  const std::vector<platform::DeviceEntry> entries = host.input_device_entries();
  if (entries.empty()) return std::nullopt;

  const platform::DeviceEntry* chosen = nullptr;
  if (!name.empty()) {
    for (const auto& e : entries) {
      if (e.name == name) {
        chosen = &e;
        break;
      }
    }
  } else if (auto id = host.default_input_id()) {
    for (const auto& e : entries) {
      if (e.id == *id) {
        chosen = &e;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;

  // Example: a preferred Bluetooth headset with the lid open yields the first built-in entry's
  // name; with no built-in entry, the headset's own name stays.
  if (is_bluetooth(chosen->transport) && host.lid_is_open()) {
    for (const auto& e : entries) {
      if (e.transport == platform::Transport::BuiltIn) return e.name;
    }
  }
  return chosen->name;
}

}  // namespace vokari::coreaudio_dev
