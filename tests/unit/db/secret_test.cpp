/*
 * Tests that an API key is trimmed before it is stored, XOR-scrambled against the build's key
 * material and kept as lower-case hex, and that reading it back reverses this. They also check
 * that any stored value that cannot be decoded, and any failing query, reads as no key.
 * expected_form rebuilds the stored form on its own so the tests do not rely on secret::scramble.
 * store_raw writes arbitrary stored values past set_key, and stored reads the raw column back.
 */
#include "db/secret.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "db_fixture.h"
#include "vokari/build_config.h"

namespace vokari::test {
namespace {

// The stored form written out independently: key XOR material, lower-case hex.
std::string expected_form(const std::string& key) {
  // Key byte i is paired with material[i % material.size()], so a key longer than the material
  // wraps around. With a material of n bytes, key byte n + 2 reuses material byte 2.
  const std::string material = build::kKeyMaterial;
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char pair[3];
    // The cast limits the XOR result to 0–255, so "%02x" gives exactly two lower-case digits,
    // which fill the three-byte buffer with its NUL.
    std::snprintf(pair, sizeof pair, "%02x",
                  static_cast<unsigned char>(key[i] ^ material[i % material.size()]));
    out += pair;
  }
  return out;
}

class SecretTest : public DbTest {
 protected:
  void store_raw(const std::string& value) {
    // The upsert replaces the single 'openai_api_key' row, so each call leaves exactly one row.
    // The ASSERT inside this void helper only leaves the helper.
    auto r = conn_.execute(
        "INSERT INTO app_secret (name, value) VALUES ('openai_api_key', ?1) "
        "ON CONFLICT(name) DO UPDATE SET value = excluded.value",
        {std::string_view(value)});
    ASSERT_TRUE(r.has_value());
  }
  std::string stored() { return text("SELECT value FROM app_secret WHERE name = 'openai_api_key'"); }
};

TEST_F(SecretTest, RoundTripTrimsTheKey) {
  // Before anything is stored, the key reads as no key.
  EXPECT_EQ(secret::get_key(conn_), std::nullopt);
  // The leading space and the trailing newline are trimmed before scrambling, so the stored form
  // matches "sk-abc".
  ASSERT_TRUE(secret::set_key(conn_, " sk-abc\n"));
  EXPECT_EQ(secret::get_key(conn_), "sk-abc");
  EXPECT_EQ(stored(), expected_form("sk-abc"));
  ASSERT_TRUE(secret::set_key(conn_, "sk-second"));
  EXPECT_EQ(secret::get_key(conn_), "sk-second");
  // The second set_key replaced the row rather than adding a second one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_secret"), 1);
  // The key text never lands in the settings table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE value LIKE '%sk-%'"), 0);
}

TEST_F(SecretTest, StoredFormIsScrambledLowerCaseHex) {
  // 8 + 43 = 51 bytes, so the stored form must be 102 hex characters.
  const std::string key = "sk-proj-" + std::string(43, 'A');  // 51 bytes
  ASSERT_EQ(key.size(), 51u);
  ASSERT_TRUE(secret::set_key(conn_, key));
  const std::string value = stored();
  EXPECT_EQ(value.size(), 102u);
  EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(value, expected_form(key));
  std::string plain_hex;
  for (unsigned char ch : key) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", ch);
    plain_hex += pair;
  }
  // Comparing with the plain hex of the key shows that the bytes were actually scrambled and not
  // merely hex-encoded.
  EXPECT_NE(value, plain_hex);
}

TEST_F(SecretTest, LongKeyReusesTheMaterialFromItsStart) {
  std::string key;
  // This builds 130 printable bytes cycling through 90 characters from '!'. expected_form wraps
  // the material index with a modulo, so set_key must wrap it the same way once the key outruns
  // the material.
  for (int i = 0; i < 130; ++i) key.push_back(static_cast<char>('!' + i % 90));
  ASSERT_TRUE(secret::set_key(conn_, key));
  EXPECT_EQ(stored(), expected_form(key));
  EXPECT_EQ(secret::get_key(conn_), key);
  // Multi-byte UTF-8 characters round-trip unchanged.
  const std::string unicode_key = "nøgle-" + std::string(60, 'x') + "-æøå";
  ASSERT_TRUE(secret::set_key(conn_, unicode_key));
  EXPECT_EQ(secret::get_key(conn_), unicode_key);
}

TEST_F(SecretTest, UnreadableStoredValuesReadAsNoKey) {
  // Upper-case hex still decodes to the key, even though the writer only emits lower case.
  std::string upper = secret::scramble("sk-upper");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    std::string value;
    std::optional<std::string> key;
  };
  // A sign or a space in a pair is rejected as well as a non-hex digit. Bytes that do not form
  // UTF-8 once unscrambled are rejected too.
  const Case cases[] = {
      {"upper-case hex", upper, "sk-upper"},
      {"odd length", secret::scramble("sk-abc").substr(1), std::nullopt},
      {"non-hex pair", secret::scramble("sk-abc").replace(2, 2, "g0"), std::nullopt},
      {"sign in a pair", secret::scramble("sk-abc").replace(2, 2, "+1"), std::nullopt},
      {"white space pair", secret::scramble("sk-abc").replace(2, 2, " 1"), std::nullopt},
      {"not UTF-8 once unscrambled", secret::scramble("\xff\xfe"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Each case is checked both through the database and directly through unscramble, so the two
  // paths agree.
  for (const auto& c : cases) {
    store_raw(c.value);
    EXPECT_EQ(secret::get_key(conn_), c.key) << c.what;
    EXPECT_EQ(secret::unscramble(c.value), c.key) << c.what;
  }
  // A whitespace-only key trims to empty, is stored as an empty string, and reads back as no key.
  ASSERT_TRUE(secret::set_key(conn_, "   "));
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(secret::get_key(conn_), std::nullopt);

  // A blob holding bytes that look like text is still not read as a key.
  exec("UPDATE app_secret SET value = X'3132' WHERE name = 'openai_api_key'");
  EXPECT_EQ(secret::get_key(conn_), std::nullopt) << "a blob, not a text";
  // Once the table is gone, reading gives no key, while writing reports SQLite's own error
  // message.
  exec("DROP TABLE app_secret");
  EXPECT_EQ(secret::get_key(conn_), std::nullopt) << "failing query";
  auto r = secret::set_key(conn_, "sk-abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no such table: app_secret");
}

TEST_F(SecretTest, ClearRemovesTheKeyAndMayRepeat) {
  ASSERT_TRUE(secret::set_key(conn_, "sk-abc"));
  ASSERT_TRUE(secret::clear_key(conn_));
  EXPECT_EQ(secret::get_key(conn_), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_secret"), 0);
  // Clearing when there is no row still counts as success.
  EXPECT_TRUE(secret::clear_key(conn_));
}

}  // namespace
}  // namespace vokari::test
