#pragma once
// Release packages for the updater's tests: minisign key pairs and
// signatures (made with libsodium, or with the minisign tool itself), gzip
// packages, a small file that passes for a program of this machine, and
// real programs that answer --version as a test wants.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vokari::test {

struct SigningKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};

  static SigningKey make();
  // The build setting's form: base64 of the public-key file.
  std::string pubkey_setting() const;
  // A .minisig text over `message`: pre-hashed ("ED") unless legacy ("Ed").
  std::string sign(std::string_view message, bool legacy = false,
                   std::string_view trusted_comment = "timestamp:1765000000\tfile:vokari.gz") const;
};

// A key pair made by the minisign tool (no password) in `folder`.
struct ToolKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  static ToolKey make(const std::filesystem::path& folder);
  // The build setting's form of the public key.
  std::string pubkey_setting() const;
  // Signs `file` with the tool (with its own trusted comment unless one is
  // given); answers the .minisig text.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   std::string_view trusted_comment = {}) const;
};

std::string gzip(std::string_view data);
// The ELF header of a 64-bit little-endian executable for `machine`
// (this machine's by default), padded to `size` bytes.
std::string program_bytes(std::string_view marker, uint16_t machine = 0, size_t size = 4096);

// A program of this machine that, started with --version, writes `answer`
// and exits with `status`.
std::string answering_program(std::string_view answer, int status = 0);
// One that, started with --version, never ends.
std::string hanging_program();
// One that cannot start: it needs a library that the loader cannot find.
std::string program_missing_a_library();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

}  // namespace vokari::test
