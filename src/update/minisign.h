#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the file's
// BLAKE2b-512 hash ("ED"), and the trusted comment's global signature over
// the signature and the comment. The legacy form over the file itself ("Ed")
// is refused: checking it would hold a whole package in memory.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vokari::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The configured key: the base64 text of a minisign public-key file.
Result<PublicKey> parse_public_key(std::string_view base64_of_key_file);

struct Signature {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The text of a .minisig file.
Result<Signature> parse_signature(std::string_view text);

// Checks one message as it arrives in pieces. Made only for a signature by
// the given key.
class Verifier {
 public:
  static Result<Verifier> start(const PublicKey& key, const Signature& signature);
  void update(std::span<const uint8_t> piece);
  // Whether the signature and the trusted comment hold for everything given.
  Result<void> finish();
  // The trusted comment, once its own signature holds: checkable before any
  // of the message has arrived.
  Result<std::string_view> trusted_comment() const;

 private:
  Verifier(PublicKey key, Signature signature);
  PublicKey key_;
  Signature signature_;
  crypto_generichash_state hash_{};
};

// The whole check over one message in memory.
Result<void> verify(const PublicKey& key, std::string_view signature_text,
                    std::span<const uint8_t> message);

}  // namespace vokari::update
