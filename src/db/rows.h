#pragma once
// The rows of the database as the pages receive them. Their JSON form keeps
// the keys in field order.

#include <cstdint>
#include <map>
#include <string>

#include "core/json.h"

namespace vokari::db {

struct Mode {
  int64_t id = 0;
  std::string name;
  std::string description;
  std::string system_prompt;
  bool is_builtin = false;
  std::string llm_model;
};

struct Snippet {
  int64_t id = 0;
  std::string trigger;
  std::string expansion;
};

struct Reminder {
  int64_t id = 0;
  std::string text;
  std::string remind_at;
  bool notified = false;
};

struct VocabEntry {
  int64_t id = 0;
  std::string term;
  std::string replacement;
};

struct HistoryItem {
  int64_t id = 0;
  std::string raw_text;
  std::string processed_text;
  std::string created_at;
};

using SettingsMap = std::map<std::string, std::string>;

void to_json(ordered_json& j, const Mode& m);
void to_json(ordered_json& j, const Snippet& s);
void to_json(ordered_json& j, const Reminder& r);
void to_json(ordered_json& j, const VocabEntry& v);
void to_json(ordered_json& j, const HistoryItem& h);

}  // namespace vokari::db
