#include "state/app.h"

#include <exception>

#include "db/db.h"

namespace vokari {

App::App(platform::Platform& platform) : platform_(platform) {}

App::~App() = default;

void App::manage(std::unique_ptr<state::AppState> state) {
  state_ = std::move(state);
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

}  // namespace vokari
