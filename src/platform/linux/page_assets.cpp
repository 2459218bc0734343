/*
 * Maps request URIs of the program's own scheme to embedded asset paths, picks a MIME type by
 * extension, looks assets up by path and inflates their brotli-compressed bytes.
 */
#include "platform/linux/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/numbers.h"
#include "core/unicode.h"

namespace vokari::platform {

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, as "%20" to a space; a short or malformed
    // escape is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string page_uri(std::string_view page) {
  std::string uri(kPageOrigin);
  if (!page.starts_with('/')) uri.push_back('/');
  uri.append(page);
  return uri;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  // Query and fragment are cut before decoding, so an escaped "?" stays part of the path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string("/index.html");
  return percent_decode(path);
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  size_t slash = path.rfind('/');
  // The extension comes from the last path segment only, so a dot in a folder name does not count;
  // a name without a dot is served as application/octet-stream.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = unicode::ascii_lower(name.substr(dot + 1));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  // Linear search; the first asset with an equal path wins.
  auto it = std::find_if(assets.begin(), assets.end(),
                         [&](const Asset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("brotli: out of memory");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::array<uint8_t, 16384> buffer{};
  BrotliDecoderResult result;
  // All the input is given at once, so the loop only drains output, 16384 bytes per round, while
  // the decoder reports it has more to write.
  do {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    error = "truncated data";
  } else if (available_in != 0) {
    error = "data after the end of the stream";
  }
  // The decoder is destroyed before either return, so no path leaves it alive.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail("brotli: " + error);
  return out;
}

}  // namespace vokari::platform
