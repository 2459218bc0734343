#pragma once
// The one record of shared, process-wide state.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "db/shared_connection.h"
#include "platform/shell.h"
#include "state/clears.h"

namespace vokari::http {
class Client;
}
namespace vokari::audio {
class Recorder;
}

namespace vokari::state {

class AppState {
 public:
  AppState(db::Connection connection, std::shared_ptr<http::Client> http,
           std::unique_ptr<audio::Recorder> recorder);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The one connection; nothing touches it without its lock. The main thread
  // takes it briefly, other threads patiently (see db::SharedConnection).
  db::SharedConnection db;
  // Shared by every request; copies of the handle share its connection pool.
  std::shared_ptr<http::Client> http;
  Guarded<std::string> status_text{"Klar"};
  Guarded<std::vector<std::string>> mics;
  std::unique_ptr<audio::Recorder> recorder;
  Guarded<std::unique_ptr<platform::StatusItem>> tray;
  Guarded<json> ask_state{json{{"state", "idle"}}};
  Guarded<json> reminder_state{json{{"text", ""}}};

  std::atomic<uint64_t> take_counter{0};
  std::atomic<uint64_t> last_prewarm_ms{0};
  std::atomic<uint32_t> silent_takes{0};
  std::atomic<bool> recording{false};
  std::atomic<bool> busy{false};
  std::atomic<uint8_t> intent{0};
  std::atomic<bool> ptt_right_option{false};
  std::atomic<bool> listening{true};
  // Whether the recording indicator is up for a take: set when a take shows
  // it, cleared when it is hidden (recorder::hide_take_indicator).
  std::atomic<bool> indicator_shown{false};

  // Counted by the clearing commands inside the hold of `db` that empties the
  // table, and compared inside the hold that would write a row, so that a
  // clear and a row of older work cannot pass each other.
  std::atomic<uint64_t> history_clears{0};
  std::atomic<uint64_t> usage_clears{0};
  Clears clears() const { return {history_clears.load(), usage_clears.load()}; }
};

}  // namespace vokari::state
