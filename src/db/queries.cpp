// The queries of every module. Each prepares its statement afresh.

#include <ctime>
#include <utility>

#include "core/numbers.h"
#include "core/unicode.h"
#include "db/db.h"
#include "db/settings_memory.h"
#include "vokari/build_config.h"

namespace vokari::db {

namespace {

// read_mode reads these columns by position, so their order must match its field list.
// `voice_model` is not selected, and Mode has no field for it.
constexpr std::string_view kModeColumns =
    "SELECT id, name, description, system_prompt, is_builtin, llm_model FROM modes";
// The column order must match read_reminder's fields: id, text, remind_at, notified.
constexpr std::string_view kReminderColumns = "SELECT id, text, remind_at, notified FROM reminders";

// Reads every row of a prepared statement with `read`; one unreadable row
// fails the whole list.
template <class Row, class Read>
Result<std::vector<Row>> collect(Statement& stmt, Read read) {
  // Rows are kept only on success: a failed step or read returns the error and drops every row
  // read so far.
  std::vector<Row> rows;
  for (;;) {
    // `step` answers true while a row is waiting and false once the result is done, which ends the
    // list.
    auto more = stmt.step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    auto row = read(stmt);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
}

// Prepares the statement, binds `params` to ?1, ?2… in order, then reads every row. A failure at
// any stage becomes the list's error.
template <class Row, class Read>
Result<std::vector<Row>> query_list(Connection& c, std::string_view sql,
                                    std::initializer_list<Value> params, Read read) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  return collect<Row>(*stmt, read);
}

// One column into a field; a bool is stored as an integer, nonzero for true.
Result<void> read_field(const Statement& s, int column, int64_t& out) {
  // The overload is chosen by the type of the field a member pointer names, so an int64_t field
  // reads the column as an integer.
  auto v = s.integer(column);
  if (!v) return fail(v.error());
  out = *v;
  return {};
}

// Any nonzero integer counts as true: a stored 2 reads as true, 0 as false.
Result<void> read_field(const Statement& s, int column, bool& out) {
  auto v = s.integer(column);
  if (!v) return fail(v.error());
  out = *v != 0;
  return {};
}

// A text column is moved into the field, so no second copy is kept.
Result<void> read_field(const Statement& s, int column, std::string& out) {
  auto v = s.text(column);
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

// The columns of a row, in order, into the given fields; the first column
// that cannot be read fails the row.
template <class Row, auto... Fields>
Result<Row> read_row(const Statement& s) {
  Row row;
  Result<void> status;
  // The fold over && runs left to right and stops at the first failed read. `column` therefore
  // counts 0, 1, 2… in field order, `status` keeps that read's error, and the fields after it stay
  // default-initialised.
  int column = 0;
  (void)(... && (status = read_field(s, column++, row.*Fields)).has_value());
  if (!status) return fail(status.error());
  return row;
}

// The field order here is the column order of kModeColumns, and each field's type picks the
// overload of read_field.
constexpr auto read_mode = read_row<Mode, &Mode::id, &Mode::name, &Mode::description,
                                    &Mode::system_prompt, &Mode::is_builtin, &Mode::llm_model>;
// The field order here is the column order of kReminderColumns.
constexpr auto read_reminder =
    read_row<Reminder, &Reminder::id, &Reminder::text, &Reminder::remind_at, &Reminder::notified>;

// The C library reads the system's time zone once, unless told to read it
// again; the user may set another while the program runs (a laptop taken on
// a journey). So 'localtime' in a query follows the clock the desktop shows.
// The C library's own lock orders this with every conversion to local time.
void follow_the_local_zone() { ::tzset(); }

// The first column of the first row as text; none for no row or any failure.
std::optional<std::string> single_text(Connection& c, std::string_view sql,
                                       std::initializer_list<Value> params) {
  // A failed query, a missing row and an unreadable value all answer none, so callers cannot tell
  // them apart.
  auto row = c.first_row(sql, params);
  if (!row || !*row) return std::nullopt;
  auto value = (*row)->text(0);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Drops the count of changed rows that `execute` answers, keeping only success or failure.
Result<void> run(Connection& c, std::string_view sql, std::initializer_list<Value> params) {
  auto r = c.execute(sql, params);
  if (!r) return fail(r.error());
  return {};
}

// The rowid is read only after the insert succeeds, so a failed insert never answers an earlier
// row's id.
Result<int64_t> insert_returning_id(Connection& c, std::string_view sql,
                                    std::initializer_list<Value> params) {
  auto r = c.execute(sql, params);
  if (!r) return fail(r.error());
  return c.last_insert_rowid();
}

// Nothing is noted when the connection has no settings memory. A none value records that the key
// is absent.
void note_setting(Connection& c, std::string_view key, std::optional<std::string_view> value) {
  if (SettingsMemory* memory = c.settings_memory()) memory->note(key, value);
}

}  // namespace

// Unlike get_setting, a missing key (none) is kept apart from a failed query (error). Both a found
// value and an absence are noted; a value that cannot be read is not.
Result<std::optional<std::string>> read_setting(Connection& c, std::string_view key) {
  auto row = c.first_row("SELECT value FROM settings WHERE key = ?1", {key});
  if (!row) return fail(row.error());
  std::optional<std::string> value;
  if (*row) {
    auto text = (*row)->text(0);
    if (!text) return fail(text.error());
    value = std::move(*text);
  }
  note_setting(c, key, value);
  return value;
}

// Every failure collapses into none, just as a missing key does.
std::optional<std::string> get_setting(Connection& c, std::string_view key) {
  return read_setting(c, key).value_or(std::nullopt);
}

// The built-in base is used only when the key is absent or unreadable; a stored value is returned
// as it stands.
std::string api_base(Connection& c) {
  return get_setting(c, "base_url").value_or(build::kApiBase);
}

// Any of three cases gives `fallback`: the key is missing, the query fails, or the text does not
// parse. For example "6.9" gives 6.9, while "abc" gives the fallback.
double number_setting(Connection& c, std::string_view key, double fallback) {
  const auto text = get_setting(c, key);
  if (!text) return fallback;
  return parse_f64(*text).value_or(fallback);
}

// The stored default for mic_id is empty, and an empty value is turned into none here.
std::optional<std::string> preferred_mic(Connection& c) {
  std::optional<std::string> mic = get_setting(c, "mic_id");
  if (mic && mic->empty()) mic.reset();
  return mic;
}

// Each row is also noted in the settings memory. `key` is the table's primary key, so
// insert_or_assign never meets a duplicate.
Result<SettingsMap> get_all_settings(Connection& c) {
  struct Setting {
    std::string key;
    std::string value;
  };
  auto rows = query_list<Setting>(c, "SELECT key, value FROM settings", {},
                                  read_row<Setting, &Setting::key, &Setting::value>);
  if (!rows) return fail(rows.error());
  SettingsMap map;
  for (auto& row : *rows) {
    note_setting(c, row.key, row.value);
    map.insert_or_assign(std::move(row.key), std::move(row.value));
  }
  return map;
}

// This is an upsert: a new key is inserted and an existing one is overwritten. The memory is noted
// only after the write succeeds, so it never holds a value the table lacks.
Result<void> set_setting(Connection& c, std::string_view key, std::string_view value) {
  auto r = run(c,
               "INSERT INTO settings (key, value) VALUES (?1, ?2) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               {key, value});
  if (r) note_setting(c, key, value);
  return r;
}

Result<std::vector<Mode>> list_modes(Connection& c) {
  return query_list<Mode>(c, std::string(kModeColumns) + " ORDER BY id", {}, read_mode);
}

// A failed query and an unknown id both answer none.
std::optional<Mode> get_mode(Connection& c, int64_t id) {
  auto rows = query_list<Mode>(c, std::string(kModeColumns) + " WHERE id = ?1", {id}, read_mode);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// `is_builtin` keeps its column default of 0, so update_mode and delete_mode can change and remove
// modes created here.
Result<int64_t> create_mode(Connection& c, std::string_view name, std::string_view description,
                            std::string_view system_prompt, std::string_view model) {
  return insert_returning_id(
      c,
      "INSERT INTO modes (name, description, system_prompt, llm_model) VALUES (?1, ?2, ?3, ?4)",
      {name, description, system_prompt, model});
}

// The `is_builtin=0` condition leaves built-in modes untouched. Any update that changes no rows
// gets the built-in message, and that includes an id with no row.
Result<void> update_mode(Connection& c, int64_t id, std::string_view name,
                         std::string_view description, std::string_view system_prompt,
                         std::string_view model) {
  auto changed = c.execute(
      "UPDATE modes SET name=?2, description=?3, system_prompt=?4, llm_model=?5 "
      "WHERE id=?1 AND is_builtin=0",
      {id, name, description, system_prompt, model});
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail("indbyggede tilstande kan ikke redigeres — duplikér den i stedet");
  return {};
}

// Answers the number of deleted rows: 0 for a built-in mode or an unknown id, 1 otherwise.
Result<int> delete_mode(Connection& c, int64_t id) {
  return c.execute("DELETE FROM modes WHERE id=?1 AND is_builtin=0", {id});
}

// NOCASE in SQLite folds only ASCII letters, so letters such as æ, ø and å are still ordered by
// their case.
Result<std::vector<VocabEntry>> list_vocab(Connection& c) {
  return query_list<VocabEntry>(
      c, "SELECT id, term, replacement FROM vocab ORDER BY replacement COLLATE NOCASE", {},
      read_row<VocabEntry, &VocabEntry::id, &VocabEntry::term, &VocabEntry::replacement>);
}

// Both words are trimmed before insertion, so "  foo " is stored as "foo".
Result<int64_t> add_vocab(Connection& c, std::string_view term, std::string_view replacement) {
  return insert_returning_id(c, "INSERT INTO vocab (term, replacement) VALUES (?1, ?2)",
                             {unicode::trim(term), unicode::trim(replacement)});
}

// An empty span answers 0 without opening a transaction. Otherwise either all entries are inserted
// and their count is answered, or none are.
Result<int64_t> add_vocab_all(Connection& c, std::span<const VocabWords> entries) {
  if (entries.empty()) return 0;
  // Immediate: the one wait for another program's lock is at the start, and
  // no later insert can meet it.
  if (auto begun = c.execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto added = [&]() -> Result<int64_t> {
    // The statement is prepared once for the whole batch and reused for each entry.
    auto insert = c.prepare("INSERT INTO vocab (term, replacement) VALUES (?1, ?2)");
    if (!insert) return fail(insert.error());
    for (const auto& e : entries) {
      if (auto b = insert->bind_all({unicode::trim(e.term), unicode::trim(e.replacement)}); !b) {
        return fail(b.error());
      }
      if (auto done = insert->step(); !done) return fail(done.error());
      // The reset rewinds the statement so it can step again. The next bind_all replaces the old
      // values.
      insert->reset();
    }
    // The COMMIT sits inside the lambda, so a failed commit also reaches the ROLLBACK below.
    if (auto committed = c.execute("COMMIT"); !committed) return fail(committed.error());
    return static_cast<int64_t>(entries.size());
  }();
  if (!added) (void)c.execute("ROLLBACK");
  return added;
}

Result<void> delete_vocab(Connection& c, int64_t id) {
  return run(c, "DELETE FROM vocab WHERE id=?1", {id});
}

Result<std::vector<Snippet>> list_snippets(Connection& c) {
  return query_list<Snippet>(
      c, "SELECT id, trigger, expansion FROM snippets ORDER BY trigger COLLATE NOCASE", {},
      read_row<Snippet, &Snippet::id, &Snippet::trigger, &Snippet::expansion>);
}

// Only the trigger is trimmed. The expansion keeps its leading and trailing whitespace.
Result<int64_t> add_snippet(Connection& c, std::string_view trigger, std::string_view expansion) {
  return insert_returning_id(c, "INSERT INTO snippets (trigger, expansion) VALUES (?1, ?2)",
                             {unicode::trim(trigger), expansion});
}

Result<void> delete_snippet(Connection& c, int64_t id) {
  return run(c, "DELETE FROM snippets WHERE id=?1", {id});
}

// `created_at` takes the column default, a UTC timestamp ending in Z.
Result<void> insert_usage(Connection& c, std::string_view request_type, int64_t tokens,
                          double cost_dkk) {
  return run(c, "INSERT INTO usage (request_type, tokens, cost_dkk) VALUES (?1, ?2, ?3)",
             {request_type, tokens, cost_dkk});
}

// The today figure converts each stored UTC time to a local date before comparing. On a UTC+2
// clock, a row stored at 23:30Z counts toward the next local day. COALESCE makes an empty table
// give 0, not NULL.
state::UsageSummary usage_summary(Connection& c) {
  // A failed query leaves its figure at zero.
  auto single = [&c](std::string_view sql) { return c.first_row(sql).value_or(std::nullopt); };
  state::UsageSummary u;
  if (auto s = single("SELECT COALESCE(SUM(cost_dkk), 0) FROM usage")) {
    u.total_dkk = s->real(0).value_or(0.0);
  }
  if (auto s = single(
          "SELECT COALESCE(SUM(cost_dkk), 0) FROM usage "
          "WHERE date(created_at, 'localtime') = date('now', 'localtime')")) {
    u.today_dkk = s->real(0).value_or(0.0);
  }
  if (auto s = single("SELECT COUNT(*) FROM usage")) u.count = s->integer(0).value_or(0);
  return u;
}

Result<void> reset_usage(Connection& c) { return run(c, "DELETE FROM usage", {}); }

Result<void> insert_history(Connection& c, std::string_view raw_text,
                            std::string_view processed_text, int64_t mode_id) {
  return run(c, "INSERT INTO history (raw_text, processed_text, mode_id) VALUES (?1, ?2, ?3)",
             {raw_text, processed_text, mode_id});
}

// Newest rows come first, by id. In SQLite a negative limit means no limit.
Result<std::vector<HistoryItem>> recent_history(Connection& c, int64_t limit) {
  return query_list<HistoryItem>(
      c,
      "SELECT id, raw_text, processed_text, created_at "
      "FROM history ORDER BY id DESC LIMIT ?1",
      {limit},
      read_row<HistoryItem, &HistoryItem::id, &HistoryItem::raw_text,
               &HistoryItem::processed_text, &HistoryItem::created_at>);
}

std::optional<std::string> get_history_raw(Connection& c, int64_t id) {
  return single_text(c, "SELECT raw_text FROM history WHERE id = ?1", {id});
}

Result<void> delete_history(Connection& c, int64_t id) {
  return run(c, "DELETE FROM history WHERE id = ?1", {id});
}

// A failed truncation is ignored, and the call still succeeds once the rows are deleted.
Result<void> clear_history(Connection& c) {
  if (auto r = run(c, "DELETE FROM history", {}); !r) return r;
  // Moves the deleted texts out of the log file too. Another program reading
  // the file keeps the log alive; that is no error, and it is not waited for.
  (void)c.truncate_log_now();
  return {};
}

// `remind_at` is compared as text with datetime('now','localtime') in due_reminders. It only
// orders correctly in the same 'YYYY-MM-DD HH:MM:SS' form that local_now answers.
Result<int64_t> insert_reminder(Connection& c, std::string_view text, std::string_view remind_at) {
  return insert_returning_id(c, "INSERT INTO reminders (text, remind_at) VALUES (?1, ?2)",
                             {unicode::trim(text), unicode::trim(remind_at)});
}

// Pending reminders (notified 0) come before notified ones, each group ordered by time. The list
// is capped at 100 rows.
Result<std::vector<Reminder>> list_reminders(Connection& c) {
  return query_list<Reminder>(
      c, std::string(kReminderColumns) + " ORDER BY notified ASC, remind_at ASC LIMIT 100", {},
      read_reminder);
}

Result<std::vector<Reminder>> due_reminders(Connection& c) {
  // This must run before the query, so that 'localtime' uses the zone currently set and not the
  // one read at start.
  follow_the_local_zone();
  return query_list<Reminder>(c,
                              std::string(kReminderColumns) +
                                  " WHERE notified = 0 AND remind_at <= "
                                  "datetime('now','localtime') ORDER BY remind_at",
                              {}, read_reminder);
}

// This is what keeps the reminder out of due_reminders from then on. An unknown id changes nothing
// and still succeeds.
Result<void> mark_reminder_notified(Connection& c, int64_t id) {
  return run(c, "UPDATE reminders SET notified = 1 WHERE id = ?1", {id});
}

Result<void> delete_reminder(Connection& c, int64_t id) {
  return run(c, "DELETE FROM reminders WHERE id = ?1", {id});
}

// Answers local time in the text form due_reminders compares against, after re-reading the time
// zone.
Result<std::string> local_now(Connection& c) {
  follow_the_local_zone();
  auto row = c.first_row("SELECT datetime('now','localtime')");
  if (!row) return fail(row.error());
  if (!*row) return fail("datetime('now','localtime') answered no row");
  return (*row)->text(0);
}

}  // namespace vokari::db
