#include "platform/linux/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/fd.h"

namespace vokari::platform {

namespace {

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Result<PrivateFolder> PrivateFolder::open(const std::filesystem::path& path) {
  return open_at(AT_FDCWD, path, path.c_str());
}

Result<PrivateFolder> PrivateFolder::folder(std::string_view name) const {
  const std::string own(name);
  return open_at(fd_, path_ / own, own.c_str());
}

// `name` is `path` relative to `parent`: its last part is never followed.
Result<PrivateFolder> PrivateFolder::open_at(int parent, const std::filesystem::path& path,
                                             const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("kan ikke oprette " + path.string()));
  }
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("kan ikke åbne " + path.string()));
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text("kan ikke læse " + path.string()));
  if (st.st_uid != ::geteuid()) return fail(path.string() + " tilhører en anden bruger");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    return fail(errno_text("kan ikke lukke " + path.string() + " for andre"));
  }
  return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PrivateFolder::write(std::string_view name, std::string_view data) const {
  const std::string final_name(name);
  // Named after this process, so that two copies writing the same file do
  // not share one.
  const std::string temp = final_name + ".tmp." + std::to_string(::getpid());
  const std::string shown = (path_ / final_name).string();
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(fd_, temp.c_str(), kNew, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a process of the same number, or put there: the entry goes,
    // never what it may point to.
    (void)::unlinkat(fd_, temp.c_str(), 0);
    fd = ::openat(fd_, temp.c_str(), kNew, 0600);
  }
  if (fd < 0) return fail(errno_text("kan ikke skrive " + shown));
  const bool written = fd::write_all(fd, data);
  const int write_errno = errno;
  // A failed close may be the failed write of the last bytes.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    if (!written) errno = write_errno;
    auto error = fail(errno_text("kan ikke skrive " + shown));
    (void)::unlinkat(fd_, temp.c_str(), 0);
    return error;
  }
  if (::renameat(fd_, temp.c_str(), fd_, final_name.c_str()) != 0) {
    auto error = fail(errno_text("kan ikke skrive " + shown));
    (void)::unlinkat(fd_, temp.c_str(), 0);
    return error;
  }
  return {};
}

}  // namespace vokari::platform
