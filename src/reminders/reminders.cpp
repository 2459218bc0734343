/*
 * Runs reminders on a detached thread: scheduler_loop sleeps 20 s and then calls run_due, which
 * reads the due reminders, shows each with the chime and marks it notified. pretty_when shortens a
 * stored due time for display.
 */
#include "reminders/reminders.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/diag.h"
#include "db/db.h"
#include "recorder/voice.h"
#include "state/app.h"

namespace vokari::reminders {

namespace {

constexpr auto kPassInterval = std::chrono::seconds(20);

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A cut at `at` may not fall inside a multi-byte character.
bool boundary(std::string_view text, size_t at) {
  return at >= text.size() || !is_continuation(static_cast<unsigned char>(text[at]));
}

}  // namespace

void start_scheduler(App& app) {
  try {
    // The thread never returns and holds app by reference; a failed spawn ends the program.
    std::thread([&app] { scheduler_loop(app); }).detach();
  } catch (const std::system_error&) {
    diag::line("failed to spawn thread");
    std::terminate();
  }
}

void scheduler_loop(App& app) {
  for (;;) {
    app.platform().sleeper().sleep_for(kPassInterval);
    run_due(app);
  }
}

void run_due(App& app) {
  auto& state = app.state();
  const std::vector<db::Reminder> due = state.db.patiently([](db::Connection& c) {
    // A failed read yields no reminders, and the next pass reads again.
    return db::due_reminders(c).value_or(std::vector<db::Reminder>{});
  });
  for (const auto& reminder : due) {
    diag::line("fyrer påmindelse #" + std::to_string(reminder.id));
    recorder::flash_reminder(app, reminder.text);
    // A failed mark leaves the reminder due; it fires again next pass.
    (void)state.db.patiently(
        [&](db::Connection& c) { return db::mark_reminder_notified(c, reminder.id); });
  }
}

std::string pretty_when(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() < 16 || text[10] != ' ') return std::string(text);
  // Each cut must fall on a UTF-8 character boundary, else the text is returned whole.
  for (size_t at : {5u, 7u, 8u, 11u, 16u}) {
    if (!boundary(text, at)) return std::string(text);
  }
  // Day, month, then hour and minute: "YYYY-MM-DD HH:MM:SS" becomes "DD.MM kl. HH:MM".
  std::string out(text.substr(8, 2));
  out += '.';
  out += text.substr(5, 2);
  out += " kl. ";
  out += text.substr(11, 5);
  return out;
}

}  // namespace vokari::reminders
