#pragma once
// The application handle passed to every operation that needs the state or
// the shell.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/worker_pool.h"
#include "platform/platform.h"
#include "state/app_state.h"

namespace vokari {

class App {
 public:
  explicit App(platform::Platform& platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform& platform() { return platform_; }
  platform::Shell& shell() { return platform_.shell(); }

  // Registers the state; done once, by set-up.
  void manage(std::unique_ptr<state::AppState> state);
  // The registered state, or nullptr before set-up has registered it.
  state::AppState* try_state() { return state_ptr_.load(std::memory_order_acquire); }
  // The registered state; ends the program when there is none.
  state::AppState& state();

  // The pool for blocking work of the asynchronous commands.
  WorkerPool& blocking_pool() { return pool_; }

  // The clock of a take's timers (the level monitor and the watchdog).
  clock::Steady& clock() { return *clock_; }
  // Replaces the clock; only before anything that uses it has started.
  void set_clock(clock::Steady& clock) { clock_ = &clock; }

 private:
  platform::Platform& platform_;
  std::unique_ptr<state::AppState> state_;
  std::atomic<state::AppState*> state_ptr_{nullptr};
  WorkerPool pool_{8};
  clock::Steady* clock_ = &clock::steady();
};

// A setting as stored, or `fallback` when it is missing or cannot be read.
// Waits patiently for the database: not for the main thread's handlers.
std::string setting_or(App& app, std::string_view key, std::string_view fallback);

// A history or usage row of work that began when the clears stood at `since`,
// written patiently; nothing when the user has emptied that table since.
Result<void> write_history(App& app, const state::Clears& since, std::string_view raw_text,
                           std::string_view processed_text, int64_t mode_id);
Result<void> write_usage(App& app, const state::Clears& since, std::string_view request_type,
                         int64_t tokens, double cost_dkk);

}  // namespace vokari
