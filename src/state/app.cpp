/*
 * Implements the application handle and helpers that wait patiently for the shared database
 * connection. write_history and write_usage compare the clear counts inside that hold, where a
 * clear is also counted, so a row of work begun before a clear is dropped.
 */
#include "state/app.h"

#include <exception>

#include "db/db.h"

namespace vokari {

App::App(platform::Platform& platform) : platform_(platform) {}

App::~App() = default;

void App::manage(std::unique_ptr<state::AppState> state) {
  state_ = std::move(state);
  // The release store pairs with try_state's acquire load, so a thread that sees the pointer also
  // sees the finished state.
  state_ptr_.store(state_.get(), std::memory_order_release);
}

state::AppState& App::state() {
  state::AppState* s = try_state();
  if (s == nullptr) std::terminate();
  return *s;
}

std::string setting_or(App& app, std::string_view key, std::string_view fallback) {
  return app.state().db.patiently(
      [&](db::Connection& c) { return db::get_setting(c, key).value_or(std::string(fallback)); });
}

Result<void> write_history(App& app, const state::Clears& since, std::string_view raw_text,
                           std::string_view processed_text, int64_t mode_id) {
  state::AppState& st = app.state();
  return st.db.patiently([&](db::Connection& c) -> Result<void> {
    if (st.history_clears.load() != since.history) return {};
    return db::insert_history(c, raw_text, processed_text, mode_id);
  });
}

Result<void> write_usage(App& app, const state::Clears& since, std::string_view request_type,
                         int64_t tokens, double cost_dkk) {
  state::AppState& st = app.state();
  return st.db.patiently([&](db::Connection& c) -> Result<void> {
    if (st.usage_clears.load() != since.usage) return {};
    return db::insert_usage(c, request_type, tokens, cost_dkk);
  });
}

}  // namespace vokari
