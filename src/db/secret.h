#pragma once
// The user's OpenAI API key, stored scrambled in app_secret.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace vokari::secret {

Result<void> set_key(db::Connection& c, std::string_view key);
// None for no row and for any value that cannot be unscrambled.
std::optional<std::string> get_key(db::Connection& c);
Result<void> clear_key(db::Connection& c);

// The stored form of a key (exposed for tests and tools).
std::string scramble(std::string_view key);
std::optional<std::string> unscramble(std::string_view stored);

}  // namespace vokari::secret
