/*
 * Builds update packages for tests: minisign keys and signatures made with libsodium or with the
 * minisign tool, gzip streams, a bare ELF header, and copies of the answer program with a trailer
 * that it reads back. The trailer is the text, then its length as four bytes in this machine's
 * byte order, then "VKAT".
 */
#include "support/signing.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "update/feed.h"

namespace vokari::test {

namespace {

std::string base64(const void* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string base64(std::string_view text) { return base64(text.data(), text.size()); }

// Runs a program with its arguments and waits for it; throws unless it succeeds.
void run(const std::vector<std::string>& argv) {
  // The pointers borrow argv's strings, which stay alive until execvp replaces the child.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input and output go to /dev/null, while standard error stays inherited.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // A program that cannot be started exits 127 in the child, and that too throws here.
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + std::string(" failed"));
  }
}

}  // namespace

SigningKey SigningKey::make() {
  // libsodium must be initialised before the key and random calls below.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  SigningKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  randombytes_buf(k.id.data(), k.id.size());
  return k;
}

std::string SigningKey::pubkey_setting() const {
  // The minisign public key is the "Ed" tag, the 8-byte id and the 32-byte key, 42 bytes in all.
  // They are base64 inside a key-file text, and that whole text is base64 again for the setting.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(id.data()), id.size());
  raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
}

std::string SigningKey::sign(std::string_view message, bool legacy,
                             std::string_view trusted_comment) const {
  std::array<uint8_t, 64> sig{};
  // A legacy signature signs the message itself. Otherwise the 64-byte BLAKE2b digest of the
  // message is signed, as the "ED" form expects.
  if (legacy) {
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()),
                         message.size(), secret_key.data());
  } else {
    std::array<uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const uint8_t*>(message.data()), message.size(), nullptr,
                       0);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key.data());
  }
  std::string raw = legacy ? "Ed" : "ED";
  raw.append(reinterpret_cast<const char*>(id.data()), id.size());
  raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The global signature covers the signature bytes followed by the trusted comment, which ties
  // the comment to this signature.
  std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_message += trusted_comment;
  std::array<uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const uint8_t*>(global_message.data()),
                       global_message.size(), secret_key.data());
  return "untrusted comment: signature from a test key\n" + base64(raw) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64(global.data(), global.size()) + "\n";
}

ToolKey ToolKey::make(const std::filesystem::path& folder) {
  ToolKey k{folder / "test.pub", folder / "test.key"};
  // -W makes the secret key without a password, so signing needs no input; -f overwrites key files
  // already in the folder.
  run({"minisign", "-G", "-W", "-f", "-p", k.public_file.string(), "-s", k.secret_file.string()});
  return k;
}

std::string ToolKey::pubkey_setting() const { return base64(read_file(public_file)); }

std::string ToolKey::sign(const std::filesystem::path& file, bool legacy,
                          std::string_view trusted_comment) const {
  // The tool writes the signature next to the file, and its text is then read back.
  const std::filesystem::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", secret_file.string(), "-m",
                                   file.string(), "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.emplace_back(trusted_comment);
  }
  run(argv);
  return read_file(sig);
}

std::string gzip(std::string_view data) {
  z_stream s{};
  // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer instead of a zlib one.
  if (deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound sizes the buffer so that one deflate call with Z_FINISH can write the whole
  // stream.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  out.erase(out.size() - s.avail_out);  // shrinks only; resize() makes g++ 12 warn
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string program_bytes(std::string_view marker, uint16_t machine, size_t size) {
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  // A machine of 0 takes this build target's ELF machine number.
  h.e_machine = machine != 0 ? machine : update::this_target().elf_machine;
  h.e_version = EV_CURRENT;
  h.e_entry = 0x1040;
  h.e_ehsize = sizeof h;
  // The marker follows the header. Padding only grows the result, so a header plus marker longer
  // than size is kept whole.
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out += marker;
  if (out.size() < size) out.resize(size, '\0');
  return out;
}

namespace {

// The program tests/support/programs/answer.cpp with the text it acts on.
std::string answer_program_with(std::string_view text) {
  std::string bytes = read_file(ANSWER_PROGRAM);
  // An empty read, as from a missing file, throws.
  if (bytes.empty()) throw std::runtime_error("no " + std::string(ANSWER_PROGRAM));
  bytes += text;
  const uint32_t length = static_cast<uint32_t>(text.size());
  // The length is written in this machine's byte order, which is how answer.cpp reads it back with
  // memcpy.
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  return bytes + "VKAT";
}

}  // namespace

std::string answering_program(std::string_view answer, int status) {
  // For the answer "vokari 1.2" and status 3, the text is "3 vokari 1.2"; answer.cpp splits it at
  // the first space.
  return answer_program_with(std::to_string(status) + " " + std::string(answer));
}

std::string hanging_program() { return answer_program_with("hang"); }

std::string program_missing_a_library() {
  std::string bytes = read_file(NEEDS_LIBRARY_PROGRAM);
  if (bytes.empty()) throw std::runtime_error("no " + std::string(NEEDS_LIBRARY_PROGRAM));
  return bytes;
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace vokari::test
