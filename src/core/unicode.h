#pragma once
// Unicode helpers over ICU. Texts are UTF-8 in std::string; character-level
// work uses UTF-32.

#include <string>
#include <string_view>

namespace vokari::unicode {

// UTF-8 to UTF-32; an ill-formed sequence becomes U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

bool valid_utf8(std::string_view bytes);

// Alphabetic or numeric (Nd, Nl, No).
bool is_alnum(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

// The first character of the character's lower-case mapping (itself when it has none).
char32_t lower_first(char32_t c);
// Full lower-casing of a text: a character may become several.
std::u32string full_lower(std::u32string_view text);
std::string full_lower(std::string_view utf8);

// White_Space trimmed from both ends.
std::string_view trim(std::string_view utf8);
bool is_blank(std::string_view utf8);
// Number of Unicode scalar values.
size_t char_count(std::string_view utf8);
bool contains_white_space(std::string_view utf8);

// A-Z to a-z, everything else unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace vokari::unicode
