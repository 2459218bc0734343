#pragma once
// The life of one take: begin, end, the take's threads, status and usage.

#include <chrono>
#include <cstdint>
#include <functional>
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

// Whether `take` is the take begun last.
bool is_current(App& app, uint64_t take);

// Runs `change` on the main thread, and only if `take` is then still the
// current take: a late change of the status or the indicator by an older
// take never lands on a newer one. Tested there, where the key press that
// begins the next take runs: tested on the late thread, it could be queued
// behind that key press and then change what the newer take shows.
void on_main_while_current(App& app, uint64_t take, std::function<void()> change);

// Hides the recording indicator that a take showed.
void hide_take_indicator(App& app);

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
