/*
 * Turns a file URI into a local path: the scheme and host are compared without regard to case,
 * then the path is percent-decoded byte for byte.
 */
#include "core/file_uri.h"

#include "core/numbers.h"
#include "core/unicode.h"

namespace vokari::file_uri {

std::optional<std::string> to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (unicode::ascii_lower(uri.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = unicode::ascii_lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest.remove_prefix(slash);
  // A query or fragment has no place in a file's URI.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both hex digits must follow the '%': for "/a%4" the size is 4, i is 2, and i + 2 = 4 reaches
    // the size, so it is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_digit(rest[i + 1]);
    const int low = hex_digit(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%41" gives 4 * 16 + 1 = 65, which is 'A'.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0' || byte == '/') return std::nullopt;
    path += byte;
    i += 2;
  }
  return path;
}

}  // namespace vokari::file_uri
