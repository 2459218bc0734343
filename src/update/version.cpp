/*
 * Parses semantic version text into Version and orders two versions by precedence. parse_version
 * cuts build metadata at the first '+', then a pre-release at the first '-', and requires three
 * numeric core parts; compare walks major, minor, patch, then the pre-release identifiers. Build
 * metadata is validated but not stored, so it never affects compare.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace vokari::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A number part: digits without a leading zero, within 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // "0" passes but "01" does not; from_chars reports overflow, so "18446744073709551616" gives
  // none.
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // Empty parts are kept: "1..2" gives three parts with an empty middle one, and an empty string
    // gives one empty part.
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                 : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifiers_valid(std::string_view s, bool numeric_without_leading_zero) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!identifier_char(c)) return false;
    }
    // Only numeric identifiers are checked for a leading zero, and only when asked: pre-release
    // "01" fails while build "001" and pre-release "0a" pass.
    if (numeric_without_leading_zero && numeric(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view rest = text;
  // '+' is cut first so a '-' inside build metadata is not read as a pre-release: in "1.2.3+a-b"
  // the build is "a-b".
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!identifiers_valid(rest.substr(plus + 1), false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first '-' splits, so "1.2.3-rc-1" has the one identifier "rc-1"; a bare trailing '-'
  // leaves an empty identifier and fails.
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    has_pre = true;
    rest = rest.substr(0, dash);
    if (!identifiers_valid(pre, true)) return std::nullopt;
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    for (std::string_view id : split(pre, '.')) v.prerelease.emplace_back(id);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() != b.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = numeric(x);
    const bool yn = numeric(y);
    if (xn && yn) {
      // Compared by value; equal lengths compare as text, without overflow.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers equal: more identifiers rank higher, so "alpha" ranks below "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

std::string version_answer(std::string_view version) {
  // The version is used as given, not re-formatted, so the expected answer holds the exact offered
  // text.
  return "vokari " + std::string(version) + "\n";
}

}  // namespace vokari::update
