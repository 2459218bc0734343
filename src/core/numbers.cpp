#include "core/numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "core/unicode.h"

namespace vokari {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == b;
}

// For a decimal text whose value lies beyond the range of a double: whether it
// is too large (infinity) rather than too small (zero).
bool overflows(std::string_view mantissa, std::string_view exponent) {
  long long exp = 0;
  size_t i = 0;
  bool negative = false;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) {
    negative = exponent[i] == '-';
    ++i;
  }
  for (; i < exponent.size(); ++i) {
    exp = std::min<long long>(exp * 10 + (exponent[i] - '0'), 1'000'000'000LL);
  }
  if (negative) exp = -exp;
  // The decimal exponent of the first significant digit.
  long long position = 0;
  bool seen_point = false, seen_digit = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_digit && c == '0') {
      if (seen_point) --position;
      continue;
    }
    if (!seen_digit) {
      seen_digit = true;
      if (seen_point) --position;
      continue;
    }
    if (!seen_point) ++position;
  }
  return exp + position > 0;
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
  const size_t mantissa_end = j;
  size_t exponent_start = body.size();
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    exponent_start = j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (j != body.size()) return std::nullopt;

  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const std::string_view exponent =
        exponent_start < body.size() ? body.substr(exponent_start) : std::string_view();
    value = overflows(body.substr(0, mantissa_end), exponent)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vokari
