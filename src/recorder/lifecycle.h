#pragma once
// The life of one take: begin, end, the take's threads, status and usage.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/clears.h"
#include "state/intent.h"

namespace vokari {
class App;
}
namespace vokari::http {
class Client;
}

namespace vokari::recorder {

void begin(App& app, state::Intent intent);
void end(App& app);

void emit_status_action(App& app, std::string_view state, std::optional<std::string> detail,
                        std::optional<std::string> action);

// Plays one embedded WAV on a thread of its own and returns at once.
void play_sound(App& app, std::span<const uint8_t> wav);

// Writes one usage row, unless the user has reset the usage since `since`,
// and sends "usage" with the new totals. Blocking.
void record_usage(App& app, std::string_view request_type, int64_t tokens, double cost_dkk,
                  const state::Clears& since);

// The bodies of a take's threads (each runs on a thread of its own).
// A GET of {base}/models that leaves an open connection in the client's pool.
void prewarm_connection(std::string base_url, std::string key,
                        std::shared_ptr<http::Client> client);
void level_monitor(App& app, std::chrono::steady_clock::time_point started, uint64_t take,
                   bool sound, state::Intent intent);
void watchdog(App& app, uint64_t take);
void pipeline_thread(App& app, std::vector<int16_t> samples, uint32_t rate, uint64_t take,
                     state::Intent intent);

// The tray label of a status state.
std::string_view status_label(std::string_view state);

}  // namespace vokari::recorder
