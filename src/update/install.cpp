#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/fd.h"

namespace vokari::update {

namespace fs = std::filesystem;

namespace {

constexpr char kDamaged[] = "opdateringspakken er beskadiget";
constexpr char kNotAProgram[] = "opdateringspakken indeholder ikke et program til denne maskine";

std::string errno_text() { return std::strerror(errno); }

std::string failed_install() { return "kunne ikke installere opdateringen: " + errno_text(); }

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }  // gzip only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Inflates the gzip file into `out`, checking the executable's header as
// soon as it is there.
Result<void> unpack(int package_fd, int out_fd, uint16_t machine, const InstallLimits& limits) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return fail(failed_install());
  Inflater z;
  if (!z.ready) return fail(kDamaged);
  std::vector<unsigned char> in(64 * 1024);
  std::vector<unsigned char> out(256 * 1024);
  std::string header;
  uint64_t written = 0;
  bool ended = false;
  for (;;) {
    ssize_t n = ::read(package_fd, in.data(), in.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failed_install());
    }
    if (n == 0) break;
    if (ended) return fail(kDamaged);
    z.stream.next_in = in.data();
    z.stream.avail_in = static_cast<uInt>(n);
    for (;;) {
      z.stream.next_out = out.data();
      z.stream.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z.stream, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z.stream.avail_in == 0) break;  // wants more input
      if (rc != Z_OK && rc != Z_STREAM_END) return fail(kDamaged);
      const size_t produced = out.size() - z.stream.avail_out;
      if (header.size() < sizeof(Elf64_Ehdr)) {
        header.append(reinterpret_cast<const char*>(out.data()),
                      std::min(produced, sizeof(Elf64_Ehdr) - header.size()));
        if (header.size() == sizeof(Elf64_Ehdr) && !is_executable_for(header, machine)) {
          return fail(kNotAProgram);
        }
      }
      written += produced;
      if (written > limits.max_executable) return fail("opdateringen er større end tilladt");
      if (!fd::write_all(out_fd, {reinterpret_cast<const char*>(out.data()), produced})) {
        return fail(failed_install());
      }
      if (rc == Z_STREAM_END) {
        ended = true;
        // Bytes after the end of the stream are no part of a package.
        if (z.stream.avail_in > 0) return fail(kDamaged);
        break;
      }
      if (z.stream.avail_in == 0 && z.stream.avail_out != 0) break;
    }
  }
  if (!ended) return fail(kDamaged);
  if (header.size() < sizeof(Elf64_Ehdr)) return fail(kNotAProgram);
  return {};
}

}  // namespace

Result<TempFile> TempFile::create_in(const fs::path& folder, std::string_view prefix) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail("kan ikke skrive i programmets mappe " + folder.string() + ": " + errno_text());
  }
  return TempFile(fd, pattern);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), kept_(other.kept_) {
  other.kept_ = true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
}

Result<void> TempFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(failed_install());
  return {};
}

bool is_executable_for(std::string_view header, uint16_t machine) {
  if (header.size() < sizeof(Elf64_Ehdr) || machine == EM_NONE) return false;
  Elf64_Ehdr h;
  std::memcpy(&h, header.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
      h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_ident[EI_VERSION] != EV_CURRENT) {
    return false;
  }
  // A position-independent program is ET_DYN, as a shared library is; both
  // need an entry point to start.
  return (h.e_type == ET_EXEC || h.e_type == ET_DYN) && h.e_machine == machine &&
         h.e_version == EV_CURRENT && h.e_entry != 0;
}

Result<void> install_package(int package_fd, const fs::path& installed, uint16_t machine,
                             const InstallLimits& limits) {
  struct stat st{};
  if (::stat(installed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("kan ikke finde det installerede program " + installed.string());
  }
  const fs::path folder = installed.parent_path();
  auto next = TempFile::create_in(folder, ".vokari-new-");
  if (!next) return fail(std::move(next.error()));
  if (auto unpacked = unpack(package_fd, next->fd(), machine, limits); !unpacked) return unpacked;
  if (::fchmod(next->fd(), st.st_mode & 07777) != 0 || ::fsync(next->fd()) != 0) {
    return fail(failed_install());
  }
  if (auto closed = next->close(); !closed) return closed;
  if (::rename(next->path().c_str(), installed.c_str()) != 0) return fail(failed_install());
  next->keep();
  // The rename itself survives a power cut only once the folder is on disk.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vokari::update
