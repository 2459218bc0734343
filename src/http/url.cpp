#include "http/url.h"

#include <string>

#include "core/unicode.h"

namespace vokari::http {

bool https_or_loopback(std::string_view url) {
  const std::string t = unicode::ascii_lower(unicode::trim(url));
  if (t.starts_with("https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!t.starts_with(kHttp)) return false;
  std::string_view rest = std::string_view(t).substr(kHttp.size());
  // "http://127.0.0.1:80@elsewhere/" goes elsewhere: the part before '@' is a user name.
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos) return false;
  // A bracketed host counts only as exactly [::1], followed by nothing, a port or a path.
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    bool ends_host = after.empty() || after.front() == ':' || after.front() == '/';
    return ends_host && host == "[::1]";
  }
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace vokari::http
