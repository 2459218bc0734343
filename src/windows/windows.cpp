/*
 * Places and shows the indicator, ask and reminder windows that the App's shell holds by name.
 * Each show looks its window up, positions it on the monitor it is on, else the primary one, from
 * its outer size or a fixed fallback, then shows it and keeps it on top; with no monitor the
 * window is shown where it is. Ask and reminder content goes into app state and is emitted before
 * the window lookup, so the state is updated even when the window is missing. Results of window
 * calls are ignored.
 */
#include "windows/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/diag.h"
#include "core/json.h"
#include "state/app.h"

namespace vokari::windows {

namespace {

using platform::Monitor;
using platform::Window;

// Positions are 32-bit signed with wrap-around, never undefined behaviour.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// A scale-dependent margin: the product truncated toward zero, saturated to 32 bits.
int32_t margin(double base, double scale) {
  // Base 12 at scale 1.5 gives 18, at 1.25 gives 15; NaN gives 0 and results beyond 32 bits are
  // clamped.
  const double m = std::trunc(base * scale);
  if (std::isnan(m)) return 0;
  if (m >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (m <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(m);
}

// The monitor the window is on, else the primary one, else none.
std::optional<Monitor> find_monitor(Window& window) {
  // Both layers must hold: a failed query and one with no monitor fall through alike.
  if (auto current = window.current_monitor(); current && *current) return **current;
  if (auto primary = window.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

// The start that centres size within [start, start + extent).
int32_t centred(int32_t start, int32_t extent, int32_t size) {
  // Start 0, extent 1920, size 360 gives 780; a window wider than the area starts before it, e.g.
  // extent 300 and size 360 give start minus 30.
  return wrap32(int64_t{start} + wrap32(int64_t{extent} - size) / 2);
}

struct Area {
  int32_t x, y, w, h;
};

Area area_of(const Monitor& m) {
  return {m.x, m.y, static_cast<int32_t>(m.width), static_cast<int32_t>(m.height)};
}

platform::Size size_or(Window& window, platform::Size fallback) {
  auto size = window.outer_size();
  return size ? *size : fallback;
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

void show_indicator(App& app, std::string_view position) {
  // Every show makes the indicator ignore the cursor again, whatever set_indicator_clickable set
  // before.
  Window* window = app.shell().window("indicator");
  if (window == nullptr) return;

  if (auto monitor = find_monitor(*window)) {
    const auto size = size_or(*window, {360, 64});
    const int32_t w = static_cast<int32_t>(size.width);
    const int32_t h = static_cast<int32_t>(size.height);
    const int32_t m = margin(12.0, monitor->scale);
    const Area a = area_of(*monitor);
    int32_t x = 0;
    int32_t y = 0;
    // A 1920x1080 area at 0,0, scale 1.5 and the 360x64 fallback put bottom-right at 1542, 998.
    if (position == "bottom-right") {
      x = wrap32(int64_t{a.x} + a.w - w - m);
      y = wrap32(int64_t{a.y} + a.h - h - m);
    } else if (position == "top-center") {
      x = centred(a.x, a.w, w);
      y = wrap32(int64_t{a.y} + m);
    } else {
      x = centred(a.x, a.w, w);
      y = wrap32(int64_t{a.y} + a.h - h - m);
    }
    (void)window->set_position(x, y);
  }

  (void)window->set_ignore_cursor_events(true);
  (void)window->set_visible_on_all_workspaces(true);
  (void)window->show();
  (void)window->set_always_on_top(true);
}

void hide_indicator(App& app) {
  // Hiding also returns the window to letting clicks through.
  Window* window = app.shell().window("indicator");
  if (window == nullptr) return;
  (void)window->hide();
  (void)window->set_ignore_cursor_events(true);
}

void set_indicator_clickable(App& app, bool clickable) {
  Window* window = app.shell().window("indicator");
  if (window == nullptr) return;
  (void)window->set_ignore_cursor_events(!clickable);
}

void show_ask(App& app, std::string_view state, std::optional<std::string> question,
              std::optional<std::string> answer, std::optional<std::string> error) {
  json ask = {{"state", std::string(state)},
              {"question", optional_text(question)},
              {"answer", optional_text(answer)},
              {"error", optional_text(error)}};
  app.state().ask_state.set(ask);
  (void)app.shell().emit_to("ask", "ask:update", dump(ask));

  Window* window = app.shell().window("ask");
  if (window == nullptr) {
    diag::line("ask-vinduet findes ikke — kan ikke vise AI-panelet");
    return;
  }

  if (auto monitor = find_monitor(*window)) {
    const auto size = size_or(*window, {460, 320});
    const int32_t w = static_cast<int32_t>(size.width);
    const int32_t h = static_cast<int32_t>(size.height);
    const Area a = area_of(*monitor);
    const int32_t x = centred(a.x, a.w, w);
    // A third of the free height below the top, but never nearer than 24: with the area at y 0 and
    // height 1080, a 320-high window gets 253 and one taller than the area gets 24.
    const int32_t y = std::max(wrap32(int64_t{a.y} + wrap32(int64_t{a.h} - h) / 3),
                               wrap32(int64_t{a.y} + 24));
    (void)window->set_position(x, y);
  }

  (void)window->show();
  (void)window->set_always_on_top(true);
  (void)window->set_focus();
}

void hide_ask(App& app) {
  if (Window* window = app.shell().window("ask")) (void)window->hide();
}

void show_reminder(App& app, std::string_view text) {
  json reminder = {{"text", std::string(text)}};
  app.state().reminder_state.set(reminder);
  (void)app.shell().emit_to("reminder", "reminder:update", dump(reminder));

  Window* window = app.shell().window("reminder");
  if (window == nullptr) {
    diag::line("reminder-vinduet findes ikke");
    return;
  }

  if (auto monitor = find_monitor(*window)) {
    // Only the width is needed: the reminder sits at the top right, one margin of 14 times the
    // scale in from both edges.
    const int32_t w = static_cast<int32_t>(size_or(*window, {380, 120}).width);
    const int32_t m = margin(14.0, monitor->scale);
    const Area a = area_of(*monitor);
    (void)window->set_position(wrap32(int64_t{a.x} + a.w - w - m), wrap32(int64_t{a.y} + m));
  }

  (void)window->set_visible_on_all_workspaces(true);
  (void)window->show();
  (void)window->set_always_on_top(true);
}

void hide_reminder(App& app) {
  if (Window* window = app.shell().window("reminder")) (void)window->hide();
}

}  // namespace vokari::windows
