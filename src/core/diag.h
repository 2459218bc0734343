#pragma once
// Diagnostics: single lines on standard error.

#include <string_view>

namespace vokari::diag {

// Writes text + "\n" to standard error in one write, so lines of concurrent
// threads never interleave.
void raw_line(std::string_view text);

// raw_line("Vokari: " + text).
void line(std::string_view text);

}  // namespace vokari::diag
