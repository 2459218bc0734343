#pragma once
// Every read and write of the database. Each operation takes the open
// connection; the caller holds AppState.db for the whole call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/rows.h"
#include "db/sqlite.h"
#include "state/usage.h"

namespace vokari {
class App;
}

namespace vokari::db {

// Finds or creates the data folder through the shell, opens vokari.sqlite,
// applies the schema, migrations, default settings and built-in modes.
Result<Connection> open(App& app);
// The same in a given data folder (the folder is created when missing).
Result<Connection> open_in(const std::filesystem::path& folder);

// Reading or writing a setting also notes it in the connection's memory.
std::optional<std::string> get_setting(Connection& c, std::string_view key);
// The same, telling a failed read (an error) from a missing row (none).
Result<std::optional<std::string>> read_setting(Connection& c, std::string_view key);
// The API base, the `base_url` setting; the built-in base when it is missing.
std::string api_base(Connection& c);
// A setting read as a number; `fallback` when it is missing or not a number.
double number_setting(Connection& c, std::string_view key, double fallback);
Result<SettingsMap> get_all_settings(Connection& c);
// The chosen microphone, the `mic_id` setting; none for a missing or empty
// one, which stands for the system default.
std::optional<std::string> preferred_mic(Connection& c);
Result<void> set_setting(Connection& c, std::string_view key, std::string_view value);

Result<std::vector<Mode>> list_modes(Connection& c);
std::optional<Mode> get_mode(Connection& c, int64_t id);
Result<int64_t> create_mode(Connection& c, std::string_view name, std::string_view description,
                            std::string_view system_prompt, std::string_view model);
Result<void> update_mode(Connection& c, int64_t id, std::string_view name,
                         std::string_view description, std::string_view system_prompt,
                         std::string_view model);
// "DELETE FROM modes WHERE id=?1 AND is_builtin=0": the number of rows deleted.
Result<int> delete_mode(Connection& c, int64_t id);

Result<std::vector<VocabEntry>> list_vocab(Connection& c);
Result<int64_t> add_vocab(Connection& c, std::string_view term, std::string_view replacement);
struct VocabWords {
  std::string_view term;
  std::string_view replacement;
};
// Adds every entry, trimmed as add_vocab trims it, in one transaction that
// takes the write lock at its start: all are stored or, when anything fails,
// none. Answers how many were added.
Result<int64_t> add_vocab_all(Connection& c, std::span<const VocabWords> entries);
Result<void> delete_vocab(Connection& c, int64_t id);

Result<std::vector<Snippet>> list_snippets(Connection& c);
Result<int64_t> add_snippet(Connection& c, std::string_view trigger, std::string_view expansion);
Result<void> delete_snippet(Connection& c, int64_t id);

Result<void> insert_usage(Connection& c, std::string_view request_type, int64_t tokens,
                          double cost_dkk);
// Never fails: each failing query gives 0.
state::UsageSummary usage_summary(Connection& c);
Result<void> reset_usage(Connection& c);

Result<void> insert_history(Connection& c, std::string_view raw_text,
                            std::string_view processed_text, int64_t mode_id);
Result<std::vector<HistoryItem>> recent_history(Connection& c, int64_t limit);
std::optional<std::string> get_history_raw(Connection& c, int64_t id);
Result<void> delete_history(Connection& c, int64_t id);
// Deletes every row, then truncates the write-ahead log unless another
// connection still uses it (without waiting for it).
Result<void> clear_history(Connection& c);

Result<int64_t> insert_reminder(Connection& c, std::string_view text, std::string_view remind_at);
Result<std::vector<Reminder>> list_reminders(Connection& c);
Result<std::vector<Reminder>> due_reminders(Connection& c);
Result<void> mark_reminder_notified(Connection& c, int64_t id);
Result<void> delete_reminder(Connection& c, int64_t id);
// The local wall-clock time "YYYY-MM-DD HH:MM:SS".
Result<std::string> local_now(Connection& c);

}  // namespace vokari::db
