#pragma once
// Taking a command's arguments from the page's JSON object.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "core/json.h"

namespace vokari::commands {

// The value under `key`, or the page's rejection text:
// "invalid args `key` for command `command`: detail".
template <class T>
std::expected<T, std::string> take(const json& args, std::string_view command,
                                   std::string_view key);

template <>
std::expected<std::string, std::string> take(const json&, std::string_view, std::string_view);
template <>
std::expected<int64_t, std::string> take(const json&, std::string_view, std::string_view);
template <>
std::expected<bool, std::string> take(const json&, std::string_view, std::string_view);
template <>
std::expected<std::vector<VocabItem>, std::string> take(const json&, std::string_view,
                                                        std::string_view);

}  // namespace vokari::commands
