/*
 * Reads typed command arguments out of a JSON object, with one take specialisation per result
 * type. Each looks the key up through member, where absent and null both count as missing. It then
 * checks the JSON type and returns either the value or a message wrapped by rejection. Vocabulary
 * items may be objects with term and replacement, or two-string arrays.
 */
#include "commands/args.h"

#include <string>
#include <limits>
#include <optional>

namespace vokari::commands {

namespace {

// How a value that does not fit is described: "string \"5\"", "map", ...
std::string unexpected(const json& v) {
  // Example: the number 5 is described as integer `5`, and true as boolean `true`.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
    case json::value_t::number_float: return "floating point `" + dump(v) + "`";
    case json::value_t::string: return "string " + dump(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    // discarded falls through to the generic word value.
    case json::value_t::discarded: break;
  }
  return "value";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string rejection(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// The member, or none when it is absent or null (both count as missing).
const json* member(const json& args, std::string_view key) {
  // A non-object args value, such as an array or null, makes every key missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string missing(std::string_view command, std::string_view key) {
  // The key appears twice: missing("x", "id") reads invalid args `id` for command `x`: command x
  // missing required key id.
  return rejection(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// One element of import_vocab's list, or the description of why it is none.
std::expected<VocabItem, std::string> vocab_item(const json& v) {
  if (v.is_object()) {
    VocabItem item;
    const std::pair<const char*, std::string*> fields[] = {{"term", &item.term},
                                                            {"replacement", &item.replacement}};
    // Fields are checked in order, so when both are wrong only the term is reported; extra members
    // are ignored.
    for (auto [name, field] : fields) {
      auto it = v.find(name);
      if (it == v.end()) return std::unexpected("missing field `" + std::string(name) + "`");
      if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
      *field = it->get<std::string>();
    }
    return item;
  }
  if (v.is_array()) {
    // Example: ["a"] fails on length 1; ["a", 2] fails on type; ["a","b","c"] fails on length 3,
    // but only after the first two pass as strings.
    if (v.size() < 2) {
      return std::unexpected(
          "invalid length " + std::to_string(v.size()) + ", expected struct VocabItem with 2 elements");
    }
    for (size_t i = 0; i < 2; ++i) {
      if (!v[i].is_string()) return std::unexpected(invalid_type(v[i], "a string"));
    }
    if (v.size() > 2) {
      return std::unexpected(
          "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    return VocabItem{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  // Any other JSON type, such as a number or a string, is rejected whole.
  return std::unexpected(invalid_type(v, "struct VocabItem"));
}

}  // namespace

template <>
std::expected<std::string, std::string> take(const json& args, std::string_view command,
                                             std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // Only a JSON string passes; a number such as 5 is not converted.
  if (!v->is_string()) return std::unexpected(rejection(command, key, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

template <>
std::expected<int64_t, std::string> take(const json& args, std::string_view command,
                                         std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // The reader keeps integers written without fraction or exponent as
  // integers; 5.0, 1e3 and integers beyond 64 bits arrive as floats.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  // Example: 9223372036854775807 converts, while 9223372036854775808 is rejected as beyond i64; a
  // value read as a float, such as 5.0, falls to the type error below.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
    return std::unexpected(
        rejection(command, key, "invalid value: integer `" + std::to_string(u) + "`, expected i64"));
  }
  return std::unexpected(rejection(command, key, invalid_type(*v, "i64")));
}

template <>
std::expected<bool, std::string> take(const json& args, std::string_view command,
                                      std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // Only true or false pass; 0, 1 and the strings "true" and "false" are rejected.
  if (!v->is_boolean()) return std::unexpected(rejection(command, key, invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

template <>
std::expected<std::vector<VocabItem>, std::string> take(const json& args, std::string_view command,
                                                        std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // An empty array yields an empty list. Otherwise the first bad element stops the read, and its
  // message is wrapped with the key.
  if (!v->is_array()) return std::unexpected(rejection(command, key, invalid_type(*v, "a sequence")));
  std::vector<VocabItem> items;
  items.reserve(v->size());
  for (const auto& element : *v) {
    auto item = vocab_item(element);
    if (!item) return std::unexpected(rejection(command, key, item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace vokari::commands
