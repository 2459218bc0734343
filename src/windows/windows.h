#pragma once
// Placing, showing and hiding the three overlay windows, and the states of
// the answer panel and the reminder toast.

#include <optional>
#include <string>
#include <string_view>

namespace vokari {
class App;
}

namespace vokari::windows {

void show_indicator(App& app, std::string_view position);
void hide_indicator(App& app);
void set_indicator_clickable(App& app, bool clickable);

void show_ask(App& app, std::string_view state, std::optional<std::string> question,
              std::optional<std::string> answer, std::optional<std::string> error);
void hide_ask(App& app);

void show_reminder(App& app, std::string_view text);
void hide_reminder(App& app);

}  // namespace vokari::windows
