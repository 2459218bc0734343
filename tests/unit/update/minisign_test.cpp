/*
 * Checks that minisign public keys and signatures are parsed and verified, and that each refusal
 * carries its exact Danish message. The helpers build inputs: base64_of turns text into a key
 * setting or a signature line, while lines_of and with_line split a .minisig text and swap one of
 * its lines to make a malformed case. Signatures come from checked-in fixtures, from a key the
 * external tool makes at run time and from test::SigningKey. Verification is tried both in one
 * call to verify and in pieces through Verifier::start, update and finish.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/identity.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace vokari::update {
namespace {

using test::SigningKey;

// A view over the string's own bytes with no copy, so it is valid only while the viewed characters
// live; the literals and the message strings passed here outlive each call.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string fixture(const char* name) {
  return test::read_file(std::filesystem::path(VOKARI_SOURCE_DIR) / "tests/unit/update/fixtures" /
                         name);
}

std::string base64_of(std::string_view text) {
  // The encoded length counts a terminating NUL, e.g. 3 bytes give 4 characters plus the NUL, 5 in
  // all.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL so the result holds only the base64 characters.
  out.pop_back();
  return out;
}

// Splits at each '\n' and drops the breaks; a text ending in '\n' yields no empty last element,
// because the loop stops once start passes the final break.
std::vector<std::string> lines_of(const std::string& sig) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < sig.size()) {
    size_t end = sig.find('\n', start);
    lines.push_back(sig.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Swaps one line of a .minisig text (0 to 3).
std::string with_line(const std::string& sig, size_t index, const std::string& line) {
  auto lines = lines_of(sig);
  // at() throws on an index past the last line, so a bad index fails the test instead of writing
  // out of bounds.
  lines.at(index) = line;
  std::string out;
  // Every line, the last included, gets a '\n' back, so the result always ends in a line break.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Expected both when parsing refuses a legacy signature and when verify meets one.
constexpr const char* kLegacy =
    "opdateringens signatur er af den gamle slags (Ed); kun en signatur over filens hash (ED) "
    "godtages";

TEST(Minisign, FilesWrittenByTheToolVerify) {
  // The key setting is the base64 of the whole .pub file, comment line included, not the bare key
  // line.
  auto key = parse_public_key(base64_of(fixture("minisign.pub")));
  ASSERT_TRUE(key) << key.error().message();
  const std::string message = fixture("release.txt");
  EXPECT_TRUE(verify(*key, fixture("release.txt.minisig"), bytes(message)));
  auto other = verify(*key, fixture("release.txt.minisig"), bytes("Vokari 1.0.5\n"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "opdateringens signatur passer ikke til filen");
  auto prehashed = parse_signature(fixture("release.txt.minisig"));
  ASSERT_TRUE(prehashed);
  // The prefix "trusted comment: " is not part of the parsed value.
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1765000000\tfile:release.txt\thashed");
  // The tool's legacy form signs the whole file, which would have to be
  // held in memory to be checked.
  auto legacy = parse_signature(fixture("release.txt.legacy.minisig"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message(), kLegacy);
}

// Same checks as above, but with a key pair and signatures the tool makes now; passing true to
// sign yields the form refused with kLegacy.
TEST(Minisign, KeyAndSignatureOfTheToolMadeNowVerify) {
  test::TempDir dir;
  auto tool = test::ToolKey::make(dir.path());
  auto key = parse_public_key(tool.pubkey_setting());
  ASSERT_TRUE(key) << key.error().message();
  const std::string message = test::program_bytes("tool", 0, 200000);
  test::write_file(dir.path() / "pkg", message);
  EXPECT_TRUE(verify(*key, tool.sign(dir.path() / "pkg"), bytes(message)));
  auto legacy = verify(*key, tool.sign(dir.path() / "pkg", true), bytes(message));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message(), kLegacy);
}

TEST(Minisign, EveryBadSignatureIsRefusedWithItsReason) {
  const SigningKey key = SigningKey::make();
  const SigningKey other = SigningKey::make();
  auto pub = parse_public_key(key.pubkey_setting());
  ASSERT_TRUE(pub);
  const std::string message = "the package";
  const std::string good = key.sign(message);
  // The same key's signature with another trusted comment.
  const std::string other_comment = key.sign(message, false, "timestamp:1\tfile:evil");

  constexpr const char* kMalformed = "opdateringens signatur er ugyldig";
  struct Case {
    std::string name;
    std::string signature;
    std::string message;
    std::string error;  // empty: verifies
  };
  // Accepted: CR LF line ends and a missing final break. "missing global signature" searches back
  // from size - 2, past the closing '\n', so it finds the break that ends the trusted comment and
  // keeps only the first three lines. "unknown algorithm" keeps a real signature line's length of
  // 74 bytes, 2 for the algorithm, 8 for the key id and 64 for the signature, so only the
  // algorithm differs.
  const Case cases[] = {
      {"pre-hashed", good, message, ""},
      {"legacy", key.sign(message, true), message, kLegacy},
      {"line ends CR LF", [&] {
         // Writes every '\n' of the good signature as "\r\n".
         std::string s;
         for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(), message, ""},
      {"no final line break", good.substr(0, good.size() - 1), message, ""},
      {"empty", "", message, kMalformed},
      {"not base64", with_line(good, 1, "RUQ!!!!"), message, kMalformed},
      {"short signature", with_line(good, 1, "RUQAAAAA"), message, kMalformed},
      {"unknown algorithm", with_line(good, 1, base64_of("Ex" + std::string(72, 'a'))), message,
       kMalformed},
      {"no untrusted comment", with_line(good, 0, "comment: x"), message, kMalformed},
      {"no trusted comment", with_line(good, 2, "timestamp:1"), message, kMalformed},
      {"missing global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), message,
       kMalformed},
      {"another key", other.sign(message), message, "opdateringen er signeret med en anden nøgle"},
      {"other bytes", good, "the package!", "opdateringens signatur passer ikke til filen"},
      {"truncated bytes", good, message.substr(0, 5), "opdateringens signatur passer ikke til filen"},
      {"trusted comment altered", with_line(good, 2, "trusted comment: timestamp:1\tfile:evil"),
       message, "opdateringens betroede kommentar passer ikke til signaturen"},
      {"global signature of another comment", with_line(good, 3, lines_of(other_comment)[3]),
       message, "opdateringens betroede kommentar passer ikke til signaturen"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message from this loop.
    SCOPED_TRACE(c.name);
    auto r = verify(*pub, c.signature, bytes(c.message));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // ASSERT stops the whole test at the first case that wrongly verifies, leaving later cases
      // unchecked.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Minisign, ThePiecesOfAStreamVerifyAsTheWhole) {
  const SigningKey key = SigningKey::make();
  auto pub = parse_public_key(key.pubkey_setting());
  const std::string message = test::program_bytes("stream", 0, 100000);
  auto sig = parse_signature(key.sign(message));
  ASSERT_TRUE(sig);
  auto v = Verifier::start(*pub, *sig);
  ASSERT_TRUE(v);
  // 100000 bytes in steps of 7777: twelve full chunks cover 93324 bytes and substr clamps the
  // thirteenth to the remaining 6676.
  for (size_t at = 0; at < message.size(); at += 7777) {
    v->update(bytes(std::string_view(message).substr(at, 7777)));
  }
  EXPECT_TRUE(v->finish());
}

TEST(Minisign, OnlyTheBase64OfAnEd25519KeyFileIsAKey) {
  const SigningKey key = SigningKey::make();
  const std::string file = fixture("minisign.pub");
  // A key line is the base64 of 42 bytes (2 for the algorithm, 8 for the key id, 32 for the key),
  // which is 56 characters.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  // Refused besides the raw file and the bare line: a key whose algorithm is not Ed, an Ed key one
  // byte short at 41 bytes, a first line that is not an untrusted comment, and empty text.
  const std::pair<std::string, bool> cases[] = {
      {key.pubkey_setting(), true},
      {base64_of(file), true},
      {base64_of(file.substr(0, file.size() - 1)), true},  // without the final line break
      {file, false},                                       // the file itself, not its base64
      {key_line, false},                                   // the key line alone
      {base64_of("untrusted comment: x\n" + base64_of("Ex" + std::string(40, 'k')) + "\n"),
       false},
      {base64_of("untrusted comment: x\n" + base64_of("Ed" + std::string(39, 'k')) + "\n"),
       false},
      {base64_of("no comment\n" + key_line + "\n"), false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    auto r = parse_public_key(text);
    EXPECT_EQ(r.has_value(), valid) << text;
    if (!r) {
      // Only the prefix is fixed, so the message may add the detail of what was wrong.
      EXPECT_TRUE(r.error().message().starts_with("ugyldig offentlig nøgle til opdateringer"));
    }
  }
}

// The key built into the program must parse, or no update could ever verify.
TEST(Minisign, TheBuildsKeyIsWellFormed) {
  auto r = parse_public_key(build::identity().update_pubkey);
  EXPECT_TRUE(r) << r.error().message();
}

}  // namespace
}  // namespace vokari::update
