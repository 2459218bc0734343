#pragma once
// Diagnostics: single "Vokari: ..." lines on standard error.

#include <string_view>

namespace vokari::diag {

// Writes "Vokari: " + text + "\n" to standard error in one write, so lines of
// concurrent threads never interleave.
void line(std::string_view text);

}  // namespace vokari::diag
