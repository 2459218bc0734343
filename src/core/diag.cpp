/*
 * Builds each diagnostic line whole in one buffer before writing it to standard error; line adds
 * the "Vokari: " prefix and passes through raw_line.
 */
#include "core/diag.h"

#include <unistd.h>

#include <string>

#include "core/fd.h"

namespace vokari::diag {

void raw_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += text;
  out += '\n';
  (void)fd::write_all(STDERR_FILENO, out);
}

void line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  out += "Vokari: ";
  out += text;
  raw_line(out);
}

}  // namespace vokari::diag
