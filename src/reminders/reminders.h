#pragma once
// The reminder scheduler and the short form of a due time.

#include <string>
#include <string_view>

namespace vokari {
class App;
}

namespace vokari::reminders {

void start_scheduler(App& app);
// One pass: shows every due reminder and marks it notified.
void run_due(App& app);
std::string pretty_when(std::string_view text);

}  // namespace vokari::reminders
