#include "recorder/lifecycle.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/recorder.h"
#include "core/clock.h"
#include "core/diag.h"
#include "core/json.h"
#include "core/threads.h"
#include "db/db.h"
#include "db/secret.h"
#include "http/client.h"
#include "recorder/pipeline.h"
#include "recorder/prepare.h"
#include "recorder/sounds.h"
#include "recorder/voice.h"
#include "state/app.h"
#include "tray/tray.h"
#include "windows/windows.h"

namespace vokari::recorder {

namespace {

using state::Intent;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kPrewarmSpacingMs = 30'000;
constexpr auto kGoLiveAfter = std::chrono::seconds(3);
constexpr auto kLevelPeriod = std::chrono::milliseconds(50);
constexpr auto kWatchdogLimit = std::chrono::seconds(600);
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(500);
constexpr auto kErrorHold = std::chrono::seconds(4);
constexpr auto kMicErrorHold = std::chrono::seconds(8);

// A setting as a take goes by it: as read, or, when it could not be read in
// time, as last known; never a default that may be the opposite of what is
// stored.
std::optional<std::string> known_setting(state::AppState& st,
                                         const Result<std::optional<std::string>>& read,
                                         std::string_view key) {
  return read ? *read : st.db.last_known_setting(key);
}

// Orders the level monitor's "recording" before the "processing" of the take's
// end: the monitor tests that the take still records and sends under this
// lock, and the end passes through it after clearing the flag. Without it a
// take ended by the watchdog just as it goes live could leave "Optager…" in
// the tray after "processing".
std::mutex& live_status_lock() {
  static std::mutex m;
  return m;
}

// The level as the shortest text of its single-precision value, so the event
// carries 0.25 rather than the widened 0.25000000372529.
json level_json(float level) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, level);
  double value = 0.0;
  if (ec == std::errc()) std::from_chars(text, end, value);
  return json(value);
}

}  // namespace

bool is_current(App& app, uint64_t take) { return app.state().take_counter.load() == take; }

void on_main_while_current(App& app, uint64_t take, std::function<void()> change) {
  (void)app.shell().run_on_main([&app, take, change = std::move(change)] {
    if (is_current(app, take)) change();
  });
}

void hide_take_indicator(App& app) {
  windows::hide_indicator(app);
  app.state().indicator_shown.store(false);
}

std::string_view status_label(std::string_view state) {
  if (state == "preparing") return "Et øjeblik…";
  if (state == "recording") return "Optager…";
  if (state == "processing") return "Behandler…";
  if (state == "error") return "Fejl";
  return "Klar";
}

void begin(App& app, Intent intent) {
  state::AppState& st = app.state();
  if (!st.listening.load()) return;
  if (st.recording.exchange(true)) return;
  st.intent.store(static_cast<uint8_t>(intent));
  const uint64_t take = st.take_counter.fetch_add(1) + 1;

  const audio::Shared& shared = st.recorder->shared;
  shared.live->store(false);
  shared.loud_streak->store(0);
  st.recorder->send(audio::AudioCmd{audio::AudioCmd::Kind::Start, std::nullopt});
  *shared.samples->lock() = {};
  shared.active->store(true);

  // The time is stored before the key is read, so a take without a key also
  // restarts the spacing.
  const uint64_t now = clock::unix_ms();
  const uint64_t last = st.last_prewarm_ms.load();
  const uint64_t since = now > last ? now - last : 0;
  const bool prewarm = since >= kPrewarmSpacingMs;
  if (prewarm) st.last_prewarm_ms.store(now);

  // One brief hold, since begin runs on the main thread: a key it cannot read
  // means no warm-up.
  struct Read {
    std::optional<std::string> key;
    std::string base_url;
    std::optional<std::string> position;
    std::optional<std::string> sound;
  };
  auto read_settings = [&](db::Connection& c) {
    Read r;
    if (prewarm) {
      r.key = secret::get_key(c);
      r.base_url = db::api_base(c);
    }
    r.position = known_setting(st, db::read_setting(c, "indicator_pos"), "indicator_pos");
    r.sound = known_setting(st, db::read_setting(c, "sound_feedback"), "sound_feedback");
    return r;
  };
  const Read read = st.db.briefly(read_settings).value_or(Read{
      .key = std::nullopt,
      .base_url = {},
      .position = st.db.last_known_setting("indicator_pos"),
      .sound = st.db.last_known_setting("sound_feedback"),
  });
  if (read.key) {
    threads::spawn([base_url = read.base_url, key = *read.key, client = st.http] {
      prewarm_connection(base_url, key, client);
    });
  }
  const std::string position = read.position.value_or("bottom-center");
  const bool sound = read.sound.value_or("true") == "true";

  if (intent == Intent::Ask) {
    // The indicator is the current take's alone, and a question has none: an
    // older take still being processed shows nothing more of its own.
    if (st.indicator_shown.load()) hide_take_indicator(app);
    windows::show_ask(app, "listening", std::nullopt, std::nullopt, std::nullopt);
  } else {
    windows::show_indicator(app, position);
    st.indicator_shown.store(true);
  }
  emit_status_action(app, "preparing", std::nullopt, std::nullopt);
  tray::refresh(app);

  const auto started = app.clock().now();
  threads::spawn([&app, started, take, sound, intent] {
    level_monitor(app, started, take, sound, intent);
  });
  threads::spawn([&app, take] { watchdog(app, take); });
}

void prewarm_connection(std::string base_url, std::string key,
                        std::shared_ptr<http::Client> client) {
  if (!client) return;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  http::Request request;
  request.method = "GET";
  request.url = base_url + "/models";
  request.bearer = std::move(key);
  // Only the pooled connection matters; the answer is dropped.
  (void)client->send(request);
}

void level_monitor(App& app, Clock::time_point started, uint64_t take, bool sound,
                   Intent intent) {
  state::AppState& st = app.state();
  const audio::Shared& shared = st.recorder->shared;
  bool live = false;
  for (;;) {
    if (!st.recording.load() || !is_current(app, take)) return;
    if (!live && (shared.live->load() || app.clock().now() - started >= kGoLiveAfter)) {
      live = true;
      if (sound) play_sound(app, sounds::start());
      if (intent != Intent::Ask) {
        on_main_while_current(app, take, [&app] {
          std::lock_guard order(live_status_lock());
          if (app.state().recording.load()) {
            emit_status_action(app, "recording", std::nullopt, std::nullopt);
          }
        });
      }
    }
    float level = shared.level_value();
    if (std::isnan(level) || level < 0.0f) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    (void)app.shell().emit_all("level", dump(level_json(level)));
    app.clock().sleep_for(kLevelPeriod);
  }
}

void watchdog(App& app, uint64_t take) {
  state::AppState& st = app.state();
  const auto deadline = app.clock().now() + kWatchdogLimit;
  for (;;) {
    app.clock().sleep_for(kWatchdogPeriod);
    if (!st.recording.load() || !is_current(app, take)) return;
    if (app.clock().now() >= deadline) {
      end(app);
      return;
    }
  }
}

void end(App& app) {
  state::AppState& st = app.state();
  if (!st.recording.exchange(false)) return;
  // A "recording" under way is sent before anything of the end.
  { std::lock_guard order(live_status_lock()); }
  const Intent intent = state::intent_from_code(st.intent.load());

  // On the main thread too.
  const std::optional<std::string> sound = known_setting(
      st, st.db.briefly([](db::Connection& c) { return db::read_setting(c, "sound_feedback"); }),
      "sound_feedback");
  if (sound.value_or("true") == "true") play_sound(app, sounds::stop());
  if (intent == Intent::Ask) {
    windows::show_ask(app, "thinking", std::nullopt, std::nullopt, std::nullopt);
  }
  emit_status_action(app, "processing", std::nullopt, std::nullopt);
  tray::refresh(app);
  st.busy.store(true);

  const audio::Shared& shared = st.recorder->shared;
  shared.active->store(false);
  st.recorder->send(audio::AudioCmd{audio::AudioCmd::Kind::Stop, std::nullopt});
  audio::Samples taken = std::exchange(*shared.samples->lock(), {});
  std::vector<int16_t> samples = std::move(taken.mono);
  // The rate the samples were recorded at, whatever device came since; a
  // take without any has that of the device.
  uint32_t rate = taken.rate != 0 ? taken.rate : shared.rate->load();
  if (rate < 8000) rate = 8000;
  const uint64_t take = st.take_counter.load();

  threads::spawn([&app, samples = std::move(samples), rate, take, intent]() mutable {
    pipeline_thread(app, std::move(samples), rate, take, intent);
  });
}

void pipeline_thread(App& app, std::vector<int16_t> samples, uint32_t rate, uint64_t take,
                     Intent intent) {
  state::AppState& st = app.state();
  Result<void> outcome;
  switch (intent) {
    case Intent::Ask: outcome = process_question(app, samples, rate, take); break;
    case Intent::Reminder: outcome = process_reminder(app, samples, rate, take); break;
    case Intent::Dictation: outcome = process_recording(app, samples, rate, take); break;
  }

  if (!outcome) {
    const Error& error = outcome.error();
    diag::line("stemmefejl: " + error.chain());
    const std::string& text = error.message();
    if (intent == Intent::Ask) {
      windows::show_ask(app, "error", std::nullopt, std::nullopt, text);
    } else if (is_current(app, take)) {
      // Tested here too: no hold for an error a newer take will not show.
      const bool mic = text == kMicAccessError;
      on_main_while_current(app, take, [&app, text, mic] {
        if (mic) windows::set_indicator_clickable(app, true);
        emit_status_action(app, "error", text,
                           mic ? std::optional<std::string>("mic") : std::nullopt);
      });
      std::this_thread::sleep_for(mic ? kMicErrorHold : kErrorHold);
    }
  }
  on_main_while_current(app, take, [&app, intent] {
    emit_status_action(app, "idle", std::nullopt, std::nullopt);
    if (intent != Intent::Ask) hide_take_indicator(app);
  });
  st.busy.store(false);
  tray::refresh(app);
}

void emit_status_action(App& app, std::string_view state, std::optional<std::string> detail,
                        std::optional<std::string> action) {
  const std::string_view label = status_label(state);
  if (state::AppState* st = app.try_state()) st->status_text.set(std::string(label));
  json event = {{"state", std::string(state)},
                {"detail", detail ? json(std::move(*detail)) : json(nullptr)},
                {"action", action ? json(std::move(*action)) : json(nullptr)}};
  (void)app.shell().emit_all("status", dump(event));
  tray::refresh(app);
}

void play_sound(App& app, std::span<const uint8_t> wav) {
  platform::SoundOutput& output = app.platform().sound();
  // Each sound has its own thread and output; failures stay silent.
  threads::spawn([&output, wav] { (void)output.play_wav(wav); });
}

void record_usage(App& app, std::string_view request_type, int64_t tokens, double cost_dkk,
                  const state::Clears& since) {
  state::AppState& st = app.state();
  (void)write_usage(app, since, request_type, tokens, cost_dkk);
  const state::UsageSummary summary =
      st.db.patiently([](db::Connection& c) { return db::usage_summary(c); });
  ordered_json payload = summary;
  (void)app.shell().emit_all("usage", dump(payload));
}

}  // namespace vokari::recorder
