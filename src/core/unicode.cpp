/*
 * Converts between UTF-8 and UTF-32 and classifies characters, with ICU's U8_NEXT and U8_PREV
 * walking the bytes and ICU properties answering for anything beyond ASCII. Ill-formed input never
 * stops a walk: next gives U+FFFD and still advances, so decode, char_count and
 * contains_white_space each treat a bad sequence as a character. valid_utf8 instead stops at the
 * first one. ASCII cases are answered without calling into ICU.
 */
#include "core/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace vokari::unicode {

namespace {

// Next code point of a UTF-8 text at i, advancing i; U+FFFD for a bad sequence.
char32_t next(std::string_view s, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  // ICU reports a bad sequence as a negative code point.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // UTF-32 never has more units than the UTF-8 text has bytes, so this reserve is enough.
  out.reserve(utf8.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) out.push_back(next(utf8, i));
  return out;
}

// The byte count follows the range: U+00E9 is below 0x800, so it becomes the two bytes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool valid_utf8(std::string_view bytes) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  // Tab through carriage return (9 to 13), and the space.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  // The simple mapping is the first character of the full mapping for every
  // character (the one multi-character mapping, U+0130, starts with its simple one).
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::u32string full_lower(std::u32string_view text) {
  icu::UnicodeString s;
  for (char32_t c : text) s.append(static_cast<UChar32>(c));
  // The root locale lowers without language-specific rules, such as Turkish ones.
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<size_t>(s.length()));
  // ICU holds UTF-16, and U16_LENGTH steps over a surrogate pair as one code point.
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string full_lower(std::string_view utf8) { return encode(full_lower(decode(utf8))); }

std::string_view trim(std::string_view utf8) {
  const auto n = static_cast<int32_t>(utf8.size());
  int32_t start = 0;
  while (start < n) {
    int32_t j = start;
    // A bad sequence decodes to U+FFFD, which is not white space, so trimming stops there.
    if (!is_white_space(next(utf8, j))) break;
    start = j;
  }
  int32_t end = n;
  while (end > start) {
    int32_t j = end;
    UChar32 c = 0;
    // Steps back one code point, never below start, so the two ends cannot cross.
    U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), start, j, c);
    // A negative value marks a bad sequence and stops trimming, as at the front.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = j;
  }
  // The view points into the caller's text and must not outlive it.
  return utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

size_t char_count(std::string_view utf8) {
  size_t count = 0;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    next(utf8, i);
    ++count;
  }
  return count;
}

bool contains_white_space(std::string_view utf8) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    if (is_white_space(next(utf8, i))) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace vokari::unicode
