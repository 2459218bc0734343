#pragma once
// The commands themselves; the bridge takes their arguments and sends their
// answers. Synchronous ones run on the main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "core/error.h"
#include "core/json.h"
#include "db/rows.h"
#include "state/usage.h"

namespace vokari {
class App;
}

namespace vokari::commands {

// Settings, device, permission and system commands.
Result<db::SettingsMap> get_settings(App& app);
Result<void> update_setting(App& app, std::string key, std::string value);
Result<void> set_ptt_key(App& app, std::string key);
Result<void> set_autostart(App& app, bool enabled);
void set_microphone(App& app, std::string device);
void ensure_mic(App& app);
std::vector<std::string> list_microphones(App& app);
bool has_api_key(App& app);
Result<void> clear_api_key(App& app);
state::UsageSummary get_usage_summary(App& app);
Result<void> reset_usage(App& app);
bool accessibility_ok(App& app);
// Whether the session is Wayland, where only X11 applications hear the key.
bool wayland_session(App& app);
// Whether the desktop shows the menu-bar item; without it the settings
// window's banner offers what the menu would.
bool tray_available(App& app);
// Ends the program as the menu's "Afslut" does.
void quit_app(App& app);
void open_microphone_settings(App& app);
void open_accessibility_settings(App& app);
Result<void> open_url(App& app, std::string url);
std::string app_version(App& app);

// Library commands: modes, vocabulary, snippets, history, reminders, panels.
Result<std::vector<db::Mode>> list_modes(App& app);
void set_active_mode(App& app, int64_t mode_id);
Result<int64_t> create_mode(App& app, std::string name, std::string description,
                            std::string system_prompt, std::string llm_model);
Result<void> update_mode(App& app, int64_t id, std::string name, std::string description,
                         std::string system_prompt, std::string llm_model);
Result<void> delete_mode(App& app, int64_t id);
Result<std::vector<db::VocabEntry>> list_vocab(App& app);
Result<int64_t> add_vocab(App& app, std::string term, std::string replacement);
Result<void> delete_vocab(App& app, int64_t id);
Result<int64_t> import_vocab(App& app, std::vector<VocabItem> items);
Result<std::vector<db::Snippet>> list_snippets(App& app);
Result<int64_t> add_snippet(App& app, std::string trigger, std::string expansion);
Result<void> delete_snippet(App& app, int64_t id);
Result<std::vector<db::HistoryItem>> get_recent_history(App& app, int64_t limit);
Result<void> delete_history(App& app, int64_t id);
Result<void> clear_history(App& app);
Result<std::vector<db::Reminder>> list_reminders(App& app);
Result<void> delete_reminder(App& app, int64_t id);
void trigger_ask(App& app);
void stop_ask(App& app);
json get_ask_state(App& app);
void hide_ask_panel(App& app);
void trigger_reminder(App& app);
json get_reminder_state(App& app);
void hide_reminder(App& app);

// Long-running commands: each runs as one job on the pool for blocking work.
// connect_api_key's check before any job: a blank key is refused at once.
std::expected<std::string, VerifyError> connect_api_key_precheck(std::string key);
std::expected<void, VerifyError> connect_api_key(App& app, std::string trimmed_key);
std::expected<TranscriptResult, std::string> transcribe_file(App& app, std::string path);
std::expected<std::string, std::string> reprocess_history(App& app, int64_t id, int64_t mode_id);

// Updates: both build the updater and check the feed themselves.
Result<std::optional<UpdateInfo>> check_update(App& app);
// False when there is no newer release. After a successful installation the
// program restarts and this returns only when the restart failed (its error),
// or with a shell that does not end the process (true).
Result<bool> install_update(App& app);

}  // namespace vokari::commands
