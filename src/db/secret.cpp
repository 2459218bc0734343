/*
 * Keeps the user's key in the app_secret table in a reversible form. Each key byte is XORed with
 * the build's key material, cycling through it, and written as two lowercase hex digits. set_key
 * trims the key, scrambles it and upserts the one row named by kRowName. get_key reads that row
 * and unscrambles it, and clear_key deletes it. A row that cannot be unscrambled reads as no key,
 * the same as a missing one.
 */
#include "db/secret.h"

#include "core/numbers.h"
#include "core/unicode.h"
#include "vokari/build_config.h"

namespace vokari::secret {

namespace {

constexpr std::string_view kRowName = "openai_api_key";
constexpr std::string_view kMaterial(build::kKeyMaterial, sizeof(build::kKeyMaterial) - 1);
static_assert(kMaterial.size() == 58, "the key material is 58 bytes");

}  // namespace

std::string scramble(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size() * 2);
  for (size_t i = 0; i < key.size(); ++i) {
    // Key byte i pairs with material byte i modulo the material length, so a longer key reuses the
    // material from its start. Key byte 60, for example, pairs with material byte 2.
    const auto b = static_cast<unsigned char>(key[i] ^ kMaterial[i % kMaterial.size()]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::optional<std::string> unscramble(std::string_view stored) {
  // Every key byte becomes exactly two digits, so an odd length cannot have come from scramble.
  if (stored.size() % 2 != 0) return std::nullopt;
  std::string key;
  key.reserve(stored.size() / 2);
  for (size_t i = 0; i < stored.size(); i += 2) {
    const int hi = hex_digit(stored[i]);
    const int lo = hex_digit(stored[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const size_t pos = i / 2;
    key.push_back(static_cast<char>(((hi << 4) | lo) ^
                                    static_cast<unsigned char>(kMaterial[pos % kMaterial.size()])));
  }
  // An empty result counts as no key, so get_key never answers an empty string.
  if (key.empty() || !unicode::valid_utf8(key)) return std::nullopt;
  return key;
}

Result<void> set_key(db::Connection& c, std::string_view key) {
  // Trimming happens before scrambling, so surrounding whitespace never reaches the stored row.
  const std::string stored = scramble(unicode::trim(key));
  auto r = c.execute(
      "INSERT INTO app_secret (name, value) VALUES (?1, ?2) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value",
      {kRowName, std::string_view(stored)});
  if (!r) return fail(r.error());
  return {};
}

std::optional<std::string> get_key(db::Connection& c) {
  auto row = c.first_row("SELECT value FROM app_secret WHERE name = ?1", {kRowName});
  // A failed query and a query with no row both read as no key.
  if (!row || !*row) return std::nullopt;
  auto value = (*row)->text(0);
  if (!value) return std::nullopt;
  return unscramble(*value);
}

Result<void> clear_key(db::Connection& c) {
  auto r = c.execute("DELETE FROM app_secret WHERE name = ?1", {kRowName});
  if (!r) return fail(r.error());
  return {};
}

}  // namespace vokari::secret
