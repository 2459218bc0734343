/*
 * Turns each row struct into a JSON object whose keys are named and ordered as the struct's
 * fields. Each function first replaces whatever `j` held with an empty object. Ids go out as
 * integers, `is_builtin` and `notified` as JSON booleans, and all other fields as strings.
 */
#include "db/rows.h"

namespace vokari::db {

void to_json(ordered_json& j, const Mode& m) {
  j = ordered_json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["description"] = m.description;
  j["system_prompt"] = m.system_prompt;
  j["is_builtin"] = m.is_builtin;
  j["llm_model"] = m.llm_model;
}

void to_json(ordered_json& j, const Snippet& s) {
  j = ordered_json::object();
  j["id"] = s.id;
  j["trigger"] = s.trigger;
  j["expansion"] = s.expansion;
}

void to_json(ordered_json& j, const Reminder& r) {
  j = ordered_json::object();
  j["id"] = r.id;
  j["text"] = r.text;
  j["remind_at"] = r.remind_at;
  j["notified"] = r.notified;
}

void to_json(ordered_json& j, const VocabEntry& v) {
  j = ordered_json::object();
  j["id"] = v.id;
  j["term"] = v.term;
  j["replacement"] = v.replacement;
}

void to_json(ordered_json& j, const HistoryItem& h) {
  j = ordered_json::object();
  j["id"] = h.id;
  j["raw_text"] = h.raw_text;
  j["processed_text"] = h.processed_text;
  j["created_at"] = h.created_at;
}

}  // namespace vokari::db
