/*
 * Parses minisign key and signature files and checks a message against them with libsodium. The
 * two parse functions split the decoded text into lines and cut the fixed byte prefixes into
 * PublicKey and Signature. Verifier::start pairs them once their key ids match, update feeds a
 * BLAKE2b state piece by piece, and finish verifies the Ed25519 signature over the digest and then
 * the trusted comment's global signature. verify runs that sequence over one buffer.
 */
#include "update/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

namespace vokari::update {

namespace {

constexpr char kBadKey[] = "ugyldig offentlig nøgle til opdateringer";
constexpr char kBadSignature[] = "opdateringens signatur er ugyldig";

// Strict base64 (the standard alphabet with padding), as minisign writes it.
std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  // Three bytes per four characters plus three spare: 8 characters give room for 9 bytes, of which
  // at most 6 are written.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored and `end` must reach the text's end, so trailing spaces, a line
  // break or other bytes make the decode fail instead of being dropped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file; a final line break, and a carriage return
// before each break, are allowed.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final line break adds no empty line because the loop stops once the text is empty: "a\nb\n"
  // gives two lines, "a\n\nb" gives three with an empty middle one, and empty text gives none.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool init_sodium() {
  // A function-local static is initialised once even across threads, so a failed sodium_init is
  // remembered and never retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_of_key_file) {
  if (!init_sodium()) return fail("libsodium kunne ikke starte");
  auto file = base64(base64_of_key_file);
  if (!file) return fail(std::string(kBadKey) + ": ikke base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto l = lines(text);
  if (l.size() != 2 || !l[0].starts_with("untrusted comment:")) {
    return fail(std::string(kBadKey) + ": ikke en minisign-nøglefil");
  }
  auto key = base64(l[1]);
  // The decoded key is 42 bytes: the two algorithm bytes checked here, an 8-byte key id and the
  // 32-byte key, copied out below from offsets 2 and 10.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return fail(std::string(kBadKey) + ": ikke en Ed25519-nøgle");
  }
  PublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

Result<Signature> parse_signature(std::string_view text) {
  auto l = lines(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Exactly four lines; a trailing blank line makes five and is refused.
  if (l.size() != 4 || !l[0].starts_with("untrusted comment:") || !l[2].starts_with(kTrusted)) {
    return fail(kBadSignature);
  }
  auto sig = base64(l[1]);
  auto global = base64(l[3]);
  // The signature line decodes to 74 bytes: two algorithm bytes, the 8-byte key id, then the
  // 64-byte signature; the global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64 || (*sig)[0] != 'E') {
    return fail(kBadSignature);
  }
  // Refused before anything is downloaded: a feed can turn the global
  // signature's "ED" into "Ed", which it does not cover.
  if ((*sig)[1] == 'd') {
    return fail("opdateringens signatur er af den gamle slags (Ed); kun en signatur over "
                "filens hash (ED) godtages");
  }
  if ((*sig)[1] != 'D') return fail(kBadSignature);
  Signature out;
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Only the prefix with its one space is cut; the rest of the line is exactly what the global
  // signature covers.
  out.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Verifier::Verifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)) {
  // An unkeyed BLAKE2b with libsodium's largest output, the digest that "ED" signatures are made
  // over.
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  if (!init_sodium()) return fail("libsodium kunne ikke starte");
  if (signature.key_id != key.key_id) return fail("opdateringen er signeret med en anden nøgle");
  return Verifier(key, signature);
}

void Verifier::update(std::span<const uint8_t> piece) {
  crypto_generichash_update(&hash_, piece.data(), piece.size());
}

Result<void> Verifier::finish() {
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hash_, digest.data(), digest.size());
  if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                  key_.key.data()) != 0) {
    return fail("opdateringens signatur passer ikke til filen");
  }
  // The global signature is checked here too, so a successful finish covers the trusted comment
  // even when trusted_comment was never called.
  auto comment = trusted_comment();
  if (!comment) return fail(std::move(comment.error()));
  return {};
}

Result<std::string_view> Verifier::trusted_comment() const {
  // The trusted comment is signed together with the file's signature, so it
  // holds without the file.
  std::vector<uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(),
                signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(),
                                  global.size(), key_.key.data()) != 0) {
    return fail("opdateringens betroede kommentar passer ikke til signaturen");
  }
  return std::string_view(signature_.trusted_comment);
}

Result<void> verify(const PublicKey& key, std::string_view signature_text,
                    std::span<const uint8_t> message) {
  auto signature = parse_signature(signature_text);
  if (!signature) return fail(std::move(signature.error()));
  auto verifier = Verifier::start(key, *signature);
  if (!verifier) return fail(std::move(verifier.error()));
  verifier->update(message);
  return verifier->finish();
}

}  // namespace vokari::update
