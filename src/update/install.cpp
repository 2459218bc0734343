#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "update/version.h"

extern char** environ;

namespace vokari::update {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr char kCannotStart[] = "den nye version kan ikke starte på denne maskine";

constexpr char kDamaged[] = "opdateringspakken er beskadiget";
constexpr char kNotAProgram[] = "opdateringspakken indeholder ikke et program til denne maskine";

std::string errno_text() { return std::strerror(errno); }

// Built by appending: g++ 12 at -O2 reports a false -Warray-bounds on the
// moved temporaries of `std::string(a) + b + c`.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string failed_install() {
  return joined({"kunne ikke installere opdateringen: ", errno_text()});
}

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

// Made and locked, or found unlocked and removed, one at a time in this
// process: a file is never removed between its making and its lock.
std::mutex temp_files;

// A temporary file in use is marked by a record lock (fcntl) of its open
// file description. Where flock becomes a POSIX record lock (NFS), an
// exclusive one needs a descriptor open for writing, and a record lock is
// what another machine's installation holds there. Locks of open file
// descriptions conflict also within one process, and closing another
// descriptor of the file does not let them go.
int record_lock(int fd, int command, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // the whole file
  return ::fcntl(fd, command, &lock) == 0 ? lock.l_type : -1;
}

bool temp_name(std::string_view name) {
  for (std::string_view prefix : {kDownloadPrefix, kUnpackedPrefix}) {
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
      return true;
    }
  }
  return false;
}

// What a program wrote, short and in printable ASCII, for a message.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 160)) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c >= 0x20 && c < 0x7f ? c : '?';
    }
  }
  return out;
}

std::string first_line(std::string_view text) { return printable(text.substr(0, text.find('\n'))); }

// The child's standard output and error, read until both end or the
// deadline passes; false on the deadline.
bool read_both(int out, int err, std::chrono::steady_clock::time_point deadline,
               std::string& out_text, std::string& err_text) {
  constexpr size_t kKept = 4096;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&out_text, &err_text};
  int reading = 2;
  while (reading > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const size_t room = kKept - std::min(kKept, texts[i]->size());
        texts[i]->append(buffer, std::min(static_cast<size_t>(n), room));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --reading;
      }
    }
  }
  return true;
}

// The child's exit status once it has ended, or none at the deadline.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

Result<TempFile> TempFile::create_in(const fs::path& folder, std::string_view prefix) {
  std::lock_guard hold(temp_files);
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail("kan ikke skrive i programmets mappe " + folder.string() + ": " + errno_text());
  }
  int lock = ::open(pattern.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0) {
    const std::string why = errno_text();
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail("kan ikke skrive i programmets mappe " + folder.string() + ": " + why);
  }
  // Shared, as a read-only descriptor can hold it everywhere: the file can
  // then still be run. On a file system without locks the file goes
  // unmarked; remove_stale_files cannot lock it there either and leaves it
  // alone.
  (void)record_lock(lock, F_OFD_SETLK, F_RDLCK);
  return TempFile(fd, lock, pattern);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      path_(std::move(other.path_)),
      kept_(other.kept_) {
  other.kept_ = true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void remove_stale_files(const fs::path& folder) {
  std::lock_guard hold(temp_files);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    struct stat opened{}, named{};
    if (!temp_name(path.filename().native()) || ::lstat(path.c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode)) {
      continue;
    }
    // Held by a living installation, here or in another process: its lock
    // ends only with it. A file being run cannot be opened for writing
    // (ETXTBSY): a living installation asks it for its version.
    constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd::Owned file(::open(path.c_str(), O_RDWR | kOpen));
    bool unheld = file.get() >= 0 && record_lock(file.get(), F_OFD_SETLK, F_WRLCK) == F_WRLCK;
    if (file.get() < 0 && errno == EACCES) {
      // The installed program's mode, which a file unpacked for it has, may
      // deny its owner writing: a lock can then only be asked about. A file
      // is made writable, so this one was marked, if at all, long since.
      file = fd::Owned(::open(path.c_str(), O_RDONLY | kOpen));
      unheld = file.get() >= 0 && record_lock(file.get(), F_OFD_GETLK, F_WRLCK) == F_UNLCK;
    }
    if (!unheld || ::fstat(file.get(), &opened) != 0) continue;
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      (void)::unlink(path.c_str());
    }
  }
}

Result<void> answers_version(const fs::path& program, std::string_view version,
                             std::chrono::seconds timeout) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(failed_install());
  fd::Owned out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(failed_install());
  fd::Owned err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  ::posix_spawnattr_init(&attributes);
  // A group of its own, so that a time-out ends whatever it started; and no
  // signal blocked or caught as it may be on this thread.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = 0;
  int rc = 0;
  for (int attempt = 0;; ++attempt) {
    rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    // Another thread's fork may hold the file just written open for a moment.
    if (rc != ETXTBSY || attempt == 20) break;
    std::this_thread::sleep_for(50ms);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return fail(joined({kCannotStart, ": ", std::strerror(rc)}));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string said, complained;
  std::optional<int> status;
  if (read_both(out_read.get(), err_read.get(), deadline, said, complained)) {
    status = wait_until(pid, deadline);
  }
  if (!status) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail("den nye version svarede ikke inden for " + std::to_string(timeout.count()) +
                " s");
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string why = first_line(complained);
    if (why.empty()) {
      why = WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                 : "status " + std::to_string(WEXITSTATUS(*status));
    }
    return fail(joined({kCannotStart, ": ", why}));
  }
  const std::string expected = version_answer(version);
  if (said != expected) {
    return fail("den nye version svarer \"" + printable(said) + "\" og ikke \"" +
                printable(expected) + "\"");
  }
  return {};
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

Result<void> check_still_installed(const fs::path& installed, const fs::path& started_from) {
  struct stat now{}, started{};
  if (::stat(installed.c_str(), &now) != 0) {
    return fail(joined({"kan ikke finde det installerede program ", installed.native()}));
  }
  if (::stat(started_from.c_str(), &started) != 0) {
    return fail(joined({"kan ikke se, hvilken fil Vokari blev startet fra: ", errno_text()}));
  }
  if (now.st_dev != started.st_dev || now.st_ino != started.st_ino) {
    return fail(joined({"det installerede program ", installed.native(),
                        " er skiftet ud, siden Vokari startede; start Vokari igen"}));
  }
  return {};
}

Result<void> install_package(int package_fd, const fs::path& installed,
                             const fs::path& started_from, uint16_t machine,
                             std::string_view version, const InstallLimits& limits) {
  struct stat st{};
  if (::stat(installed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("kan ikke finde det installerede program " + installed.string());
  }
  const fs::path folder = installed.parent_path();
  auto next = TempFile::create_in(folder, kUnpackedPrefix);
  if (!next) return fail(std::move(next.error()));
  if (auto unpacked = unpack(package_fd, next->fd(), machine, limits); !unpacked) return unpacked;
  if (::fchmod(next->fd(), st.st_mode & 07777) != 0 || ::fsync(next->fd()) != 0) {
    return fail(failed_install());
  }
  if (auto closed = next->close(); !closed) return closed;
  // A build that needs libraries this system lacks, or that is another
  // release than the one offered, must not replace the program that works.
  if (auto answered = answers_version(next->path(), version, limits.answer_timeout); !answered) {
    return answered;
  }
  // Checked again at the last moment: the download and the answer take time.
  if (auto still = check_still_installed(installed, started_from); !still) return still;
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
