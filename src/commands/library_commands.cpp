// Library commands: modes, vocabulary, snippets, history, reminders and the
// take and panel commands.

#include <string>

#include "actions/actions.h"
#include "commands/handlers.h"
#include "core/unicode.h"
#include "db/db.h"
#include "recorder/lifecycle.h"
#include "state/app.h"
#include "state/intent.h"
#include "tray/tray.h"
#include "windows/windows.h"

namespace vokari::commands {

namespace {

using state::Intent;

// The answer to any delete that removed no row.
constexpr char kBuiltinNotDeleted[] = "indbyggede tilstande kan ikke slettes";
constexpr char kNeedReplacement[] = "angiv det korrekte ord";
constexpr char kNeedSnippet[] = "angiv både triggerord og tekst";

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// Starts a take of that intent, or ends the one of the same intent.
void toggle_take(App& app, Intent intent) {
  // The same command both starts and stops a take. With nothing recording, a take of this intent
  // begins. A take of this intent is ended. A take of any other intent keeps running, and the call
  // does nothing.
  auto& state = app.state();
  if (!state.recording.load()) {
    recorder::begin(app, intent);
  } else if (state.intent.load() == static_cast<uint8_t>(intent)) {
    recorder::end(app);
  }
}

}  // namespace

Result<std::vector<db::Mode>> list_modes(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return db::list_modes(c); });
}

void set_active_mode(App& app, int64_t mode_id) { actions::apply_mode(app, mode_id); }

Result<int64_t> create_mode(App& app, std::string name, std::string description,
                            std::string system_prompt, std::string llm_model) {
  auto id = app.state().db.briefly([&](db::Connection& c) {
    // Name, description and model are trimmed before they are stored; the system prompt is stored
    // exactly as sent.
    return db::create_mode(c, trimmed(name), trimmed(description), system_prompt,
                           trimmed(llm_model));
  });
  // The tray is refreshed only after a successful write, here and in update_mode and delete_mode.
  if (id) tray::refresh(app);
  return id;
}

Result<void> update_mode(App& app, int64_t id, std::string name, std::string description,
                         std::string system_prompt, std::string llm_model) {
  auto updated = app.state().db.briefly([&](db::Connection& c) {
    return db::update_mode(c, id, trimmed(name), trimmed(description), system_prompt,
                           trimmed(llm_model));
  });
  if (updated) tray::refresh(app);
  return updated;
}

Result<void> delete_mode(App& app, int64_t id) {
  auto deleted = app.state().db.briefly([&](db::Connection& c) -> Result<void> {
    auto rows = db::delete_mode(c, id);
    if (!rows) return fail(std::move(rows.error()));
    // Zero deleted rows becomes an error, so the page never sees success for a delete that changed
    // nothing.
    if (*rows == 0) return fail(kBuiltinNotDeleted);
    // This runs in the same hold as the delete. If the deleted mode was the active one, the
    // setting goes back to "1". A failure of that write is ignored, and the delete still counts as
    // done.
    if (actions::active_mode(c) == id) (void)db::set_setting(c, "active_mode", "1");
    return {};
  });
  if (deleted) tray::refresh(app);
  return deleted;
}

Result<std::vector<db::VocabEntry>> list_vocab(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return db::list_vocab(c); });
}

Result<int64_t> add_vocab(App& app, std::string term, std::string replacement) {
  // Only the replacement is checked here; the term is passed on unchecked, and neither is trimmed.
  if (unicode::is_blank(replacement)) return fail(kNeedReplacement);
  return app.state().db.briefly(
      [&](db::Connection& c) { return db::add_vocab(c, term, replacement); });
}

Result<void> delete_vocab(App& app, int64_t id) {
  return app.state().db.briefly([&](db::Connection& c) { return db::delete_vocab(c, id); });
}

Result<int64_t> import_vocab(App& app, std::vector<VocabItem> items) {
  std::vector<db::VocabWords> words;
  words.reserve(items.size());
  for (const auto& item : items) {
    // Items with a blank replacement are dropped without an error. Of three items where one has
    // replacement "  ", two reach the database.
    if (!unicode::is_blank(item.replacement)) words.push_back({item.term, item.replacement});
  }
  // One transaction under one hold: a take reads all of the list or none of
  // it, and the answer is never a count of what happened to get through.
  return app.state().db.briefly([&](db::Connection& c) { return db::add_vocab_all(c, words); });
}

Result<std::vector<db::Snippet>> list_snippets(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return db::list_snippets(c); });
}

Result<int64_t> add_snippet(App& app, std::string trigger, std::string expansion) {
  // Both fields must be non-blank, and this is checked before the database is touched.
  if (unicode::is_blank(trigger) || unicode::is_blank(expansion)) return fail(kNeedSnippet);
  return app.state().db.briefly(
      [&](db::Connection& c) { return db::add_snippet(c, trigger, expansion); });
}

Result<void> delete_snippet(App& app, int64_t id) {
  return app.state().db.briefly([&](db::Connection& c) { return db::delete_snippet(c, id); });
}

Result<std::vector<db::HistoryItem>> get_recent_history(App& app, int64_t limit) {
  // limit reaches the query exactly as the page sent it, with no range check here.
  return app.state().db.briefly([&](db::Connection& c) { return db::recent_history(c, limit); });
}

Result<void> delete_history(App& app, int64_t id) {
  return app.state().db.briefly([&](db::Connection& c) { return db::delete_history(c, id); });
}

Result<void> clear_history(App& app) {
  auto& state = app.state();
  return state.db.briefly([&](db::Connection& c) {
    auto cleared = db::clear_history(c);
    // Still in the hold: no row of older work is written after it.
    if (cleared) ++state.history_clears;
    return cleared;
  });
}

Result<std::vector<db::Reminder>> list_reminders(App& app) {
  return app.state().db.briefly([](db::Connection& c) { return db::list_reminders(c); });
}

Result<void> delete_reminder(App& app, int64_t id) {
  return app.state().db.briefly([&](db::Connection& c) { return db::delete_reminder(c, id); });
}

void trigger_ask(App& app) { toggle_take(app, Intent::Ask); }

void trigger_reminder(App& app) { toggle_take(app, Intent::Reminder); }

void stop_ask(App& app) {
  auto& state = app.state();
  // With no take running there is nothing to stop.
  if (!state.recording.load()) return;
  const auto intent = state::intent_from_code(state.intent.load());
  // Only an ask or reminder take is ended; a take of any other intent keeps running.
  if (intent == Intent::Ask || intent == Intent::Reminder) recorder::end(app);
}

// Answers whatever state object is stored at the moment of the call; nothing is computed here.
json get_ask_state(App& app) { return app.state().ask_state.get(); }

json get_reminder_state(App& app) { return app.state().reminder_state.get(); }

void hide_ask_panel(App& app) { windows::hide_ask(app); }

void hide_reminder(App& app) { windows::hide_reminder(app); }

}  // namespace vokari::commands
