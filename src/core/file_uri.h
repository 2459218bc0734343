#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vokari::file_uri {

// The local path that a file URI ("file:///…" or "file://localhost/…")
// names, its escapes undone byte for byte, so that a name that is not UTF-8
// survives the way through a page as text. None for any other text, for
// another host, and for an escaped NUL or '/', which no name holds.
std::optional<std::string> to_path(std::string_view uri);

}  // namespace vokari::file_uri
