/*
 * Thin wrappers over POSIX descriptors: a write loop that finishes short writes, and closing for
 * Owned.
 */
#include "core/fd.h"

#include <unistd.h>

#include <cerrno>

namespace vokari::fd {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Owned::reset() {
  // fd_ is -1 before close runs, so a second reset does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace vokari::fd
