#pragma once
// Untyped objects (status events, panel states, the chat body) keep their keys
// sorted; typed records keep the order of their fields.

#include <string>

#include <nlohmann/json.hpp>

namespace vokari {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact JSON text; bytes that are not UTF-8 become U+FFFD instead of throwing.
inline std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
}  // namespace vokari
