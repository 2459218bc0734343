#include "core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vokari::diag {

void raw_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += text;
  out += '\n';
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  out += "Vokari: ";
  out += text;
  raw_line(out);
}

}  // namespace vokari::diag
