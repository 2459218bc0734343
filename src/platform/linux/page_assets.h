#pragma once
// Serving the embedded pages: which asset a request names, its MIME type and
// its decompressed bytes. No GTK here, so it can be tested on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/app_config.h"

namespace vokari::platform {

inline constexpr std::string_view kPageScheme = "vokari";
inline constexpr std::string_view kPageOrigin = "vokari://localhost";

// The URI of a page of the manifest ("index.html" -> "vokari://localhost/index.html").
std::string page_uri(std::string_view page);

// Whether a URI belongs to the program's own pages.
bool is_app_uri(std::string_view uri);

// The asset path a request URI names ("/index.html"), with query and
// fragment dropped and percent-escapes decoded; "/" names "/index.html".
// None for another scheme or host.
std::optional<std::string> asset_path_of(std::string_view uri);

// The MIME type served for a path, by its extension (case-insensitive).
std::string_view mime_type(std::string_view path);

const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed);

}  // namespace vokari::platform
