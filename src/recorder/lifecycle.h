#pragma once
// The life of one take: begin, end, the take's threads, status and usage.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/intent.h"

namespace vokari {
class App;
}

namespace vokari::recorder {

void begin(App& app, state::Intent intent);
void end(App& app);

void emit_status_action(App& app, std::string_view state, std::optional<std::string> detail,
                        std::optional<std::string> action);

// Plays one embedded WAV on a thread of its own and returns at once.
void play_sound(App& app, std::span<const uint8_t> wav);

// Writes one usage row and sends "usage" with the new totals. Blocking.
void record_usage(App& app, std::string_view request_type, int64_t tokens, double cost_dkk);

}  // namespace vokari::recorder
