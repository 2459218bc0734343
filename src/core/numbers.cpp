#include "core/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "core/unicode.h"

namespace vokari {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == b;
}

// For a decimal text whose value lies beyond the range of a double: infinity
// when too large, zero when too small. The C locale keeps the decimal point a
// point whatever the program's locale.
double out_of_range_value(std::string_view body) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(body);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<int64_t> parse_i64(std::string_view text) {
  size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  // The accepted grammar: an optional sign, then "inf", "infinity" or "nan" in
  // any case, or digits with an optional fraction (at least one digit in all)
  // and an optional exponent. Nothing else, white space included.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  size_t j = 0, digits = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (j != body.size()) return std::nullopt;

  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = out_of_range_value(body);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string fixed_decimals(double value, int decimals) {
  // Room for the largest double written out in full.
  std::string out(330 + static_cast<size_t>(std::max(decimals, 0)), '\0');
  auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), value,
                                 std::chars_format::fixed, decimals);
  out.resize(ec == std::errc() ? static_cast<size_t>(end - out.data()) : 0);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vokari
