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

constexpr char kBuiltinNotDeleted[] = "indbyggede tilstande kan ikke slettes";
constexpr char kNeedReplacement[] = "angiv det korrekte ord";
constexpr char kNeedSnippet[] = "angiv både triggerord og tekst";

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// Starts a take of that intent, or ends the one of the same intent.
void toggle_take(App& app, Intent intent) {
  auto& state = app.state();
  if (!state.recording.load()) {
    recorder::begin(app, intent);
  } else if (state.intent.load() == static_cast<uint8_t>(intent)) {
    recorder::end(app);
  }
}

}  // namespace

Result<std::vector<db::Mode>> list_modes(App& app) {
  auto db = app.state().db.lock();
  return db::list_modes(*db);
}

void set_active_mode(App& app, int64_t mode_id) { actions::apply_mode(app, mode_id); }

Result<int64_t> create_mode(App& app, std::string name, std::string description,
                            std::string system_prompt, std::string llm_model) {
  Result<int64_t> id;
  {
    auto db = app.state().db.lock();
    id = db::create_mode(*db, trimmed(name), trimmed(description), system_prompt,
                         trimmed(llm_model));
  }
  if (id) tray::refresh(app);
  return id;
}

Result<void> update_mode(App& app, int64_t id, std::string name, std::string description,
                         std::string system_prompt, std::string llm_model) {
  Result<void> updated;
  {
    auto db = app.state().db.lock();
    updated = db::update_mode(*db, id, trimmed(name), trimmed(description), system_prompt,
                              trimmed(llm_model));
  }
  if (updated) tray::refresh(app);
  return updated;
}

Result<void> delete_mode(App& app, int64_t id) {
  {
    auto db = app.state().db.lock();
    auto deleted = db::delete_mode(*db, id);
    if (!deleted) return fail(std::move(deleted.error()));
    if (*deleted == 0) return fail(kBuiltinNotDeleted);
    if (actions::active_mode(*db) == id) (void)db::set_setting(*db, "active_mode", "1");
  }
  tray::refresh(app);
  return {};
}

Result<std::vector<db::VocabEntry>> list_vocab(App& app) {
  auto db = app.state().db.lock();
  return db::list_vocab(*db);
}

Result<int64_t> add_vocab(App& app, std::string term, std::string replacement) {
  if (unicode::is_blank(replacement)) return fail(kNeedReplacement);
  auto db = app.state().db.lock();
  return db::add_vocab(*db, term, replacement);
}

Result<void> delete_vocab(App& app, int64_t id) {
  auto db = app.state().db.lock();
  return db::delete_vocab(*db, id);
}

int64_t import_vocab(App& app, std::vector<VocabItem> items) {
  int64_t added = 0;
  // One hold for the whole list, so a take reads all of it or none of it.
  auto db = app.state().db.lock();
  for (const auto& item : items) {
    if (unicode::is_blank(item.replacement)) continue;
    if (db::add_vocab(*db, item.term, item.replacement)) ++added;
  }
  return added;
}

Result<std::vector<db::Snippet>> list_snippets(App& app) {
  auto db = app.state().db.lock();
  return db::list_snippets(*db);
}

Result<int64_t> add_snippet(App& app, std::string trigger, std::string expansion) {
  if (unicode::is_blank(trigger) || unicode::is_blank(expansion)) return fail(kNeedSnippet);
  auto db = app.state().db.lock();
  return db::add_snippet(*db, trigger, expansion);
}

Result<void> delete_snippet(App& app, int64_t id) {
  auto db = app.state().db.lock();
  return db::delete_snippet(*db, id);
}

Result<std::vector<db::HistoryItem>> get_recent_history(App& app, int64_t limit) {
  auto db = app.state().db.lock();
  return db::recent_history(*db, limit);
}

Result<void> delete_history(App& app, int64_t id) {
  auto db = app.state().db.lock();
  return db::delete_history(*db, id);
}

Result<void> clear_history(App& app) {
  auto db = app.state().db.lock();
  return db::clear_history(*db);
}

Result<std::vector<db::Reminder>> list_reminders(App& app) {
  auto db = app.state().db.lock();
  return db::list_reminders(*db);
}

Result<void> delete_reminder(App& app, int64_t id) {
  auto db = app.state().db.lock();
  return db::delete_reminder(*db, id);
}

void trigger_ask(App& app) { toggle_take(app, Intent::Ask); }

void trigger_reminder(App& app) { toggle_take(app, Intent::Reminder); }

void stop_ask(App& app) {
  auto& state = app.state();
  if (!state.recording.load()) return;
  const auto intent = state::intent_from_code(state.intent.load());
  if (intent == Intent::Ask || intent == Intent::Reminder) recorder::end(app);
}

json get_ask_state(App& app) { return app.state().ask_state.get(); }

json get_reminder_state(App& app) { return app.state().reminder_state.get(); }

void hide_ask_panel(App& app) { windows::hide_ask(app); }

void hide_reminder(App& app) { windows::hide_reminder(app); }

}  // namespace vokari::commands
