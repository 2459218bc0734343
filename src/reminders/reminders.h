#pragma once
// The reminder scheduler and the short form of a due time.

#include <string>
#include <string_view>

namespace vokari {
class App;
}

namespace vokari::reminders {

// Starts the scheduler thread, detached, for the rest of the process.
void start_scheduler(App& app);
// Every 20 s, one pass of run_due.
[[noreturn]] void scheduler_loop(App& app);
// One pass: shows every due reminder and marks it notified.
void run_due(App& app);
std::string pretty_when(std::string_view text);

}  // namespace vokari::reminders
