#pragma once
// Parsing of the number texts of settings and ids.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vokari {

// An optional sign, then decimal digits, nothing else; none when out of range.
std::optional<int64_t> parse_i64(std::string_view text);
// A decimal floating-point text (optional sign, digits with an optional
// fraction and exponent, or inf/infinity/nan) with no surrounding white space.
std::optional<double> parse_f64(std::string_view text);

}  // namespace vokari
