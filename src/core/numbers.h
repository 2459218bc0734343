#pragma once
// Parsing of the number texts of settings and ids, and number texts that do
// not follow the process's locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vokari {

// An optional sign, then decimal digits, nothing else; none when out of range.
std::optional<int64_t> parse_i64(std::string_view text);
// A decimal floating-point text (optional sign, digits with an optional
// fraction and exponent, or inf/infinity/nan) with no surrounding white space.
std::optional<double> parse_f64(std::string_view text);

// The value of one hexadecimal digit, in either case; -1 for another character.
int hex_digit(char c);

// `value` with exactly `decimals` digits after a decimal point, rounded; the
// point is a point under every locale (printf's "%.1f" follows LC_NUMERIC,
// which the desktop toolkit sets from the user's locale).
std::string fixed_decimals(double value, int decimals);

}  // namespace vokari
