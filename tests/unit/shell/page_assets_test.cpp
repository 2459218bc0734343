#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/page_assets.h"

namespace vokari::platform {
namespace {

std::vector<uint8_t> compress(const std::string& text) {
  // The buffer is sized from the encoder's worst case plus slack. size goes in as the capacity and
  // comes back as the bytes actually written, and out is trimmed to that. EXPECT_TRUE is used
  // because gtest's ASSERT macros need a function returning void.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                  BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

struct UriCase {
  const char* uri;
  std::optional<std::string> path;  // none: not one of the program's pages
};

TEST(PageAssets, RequestUriNamesAnAssetOnlyOnTheProgramsOrigin) {
  // An empty or missing path means /index.html, the query and fragment are dropped, percent
  // escapes are decoded, and a malformed escape is left as written. The scheme must be vokari and
  // the host exactly localhost, so a longer host that starts with localhost is refused.
  const UriCase cases[] = {
      {"vokari://localhost/index.html", "/index.html"},
      {"vokari://localhost/", "/index.html"},
      {"vokari://localhost", "/index.html"},
      {"vokari://localhost/assets/ask-DQ2k.js?v=2#top", "/assets/ask-DQ2k.js"},
      {"vokari://localhost/assets/a%20b.css", "/assets/a b.css"},
      {"vokari://localhost/bad%zzescape", "/bad%zzescape"},
      {"vokari://localhost.evil.com/index.html", std::nullopt},
      {"vokari://localhostx/index.html", std::nullopt},
      {"vokari://other/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(asset_path_of(c.uri), c.path);
    // is_app_uri must agree with asset_path_of on every URI.
    EXPECT_EQ(is_app_uri(c.uri), c.path.has_value());
  }
  EXPECT_EQ(page_uri("ask.html"), "vokari://localhost/ask.html");
}

TEST(PageAssets, MimeTypeFollowsTheExtensionOfTheFileName) {
  // The extension is matched without regard to case, and only the part after the last dot of the
  // last path segment counts. So .tar.gz ends in an unknown extension, a dot in a directory name
  // is ignored, and no extension gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/vendor-ngC3.js", "text/javascript"},
      {"/ASSETS/MAIN.JS", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/ask-eT6.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/readme", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(mime_type(path), type) << path;
  }
}

TEST(PageAssets, FindsAssetsByExactPath) {
  // All entries share a one-byte body; only their paths matter here.
  const std::array<uint8_t, 1> bytes{0};
  const Asset assets[] = {{"/index.html", bytes}, {"/assets/a.js", bytes}};
  // Results are compared by address: the lookup returns a pointer into the given table. Matching
  // is exact and case-sensitive, a directory prefix does not match, and an empty table gives
  // nullptr.
  EXPECT_EQ(find_asset(assets, "/assets/a.js"), &assets[1]);
  EXPECT_EQ(find_asset(assets, "/Index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/assets/"), nullptr);
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
}

TEST(PageAssets, DecompressesWholeAssetsLargerThanOneBuffer) {
  std::string text;
  // Twenty thousand lines of varying numbers and multi-byte letters make a few hundred kilobytes
  // of text. The NUL byte followed by more text checks that the output is not cut at the first
  // zero byte.
  for (int i = 0; i < 20000; ++i) text += "linje " + std::to_string(i * 7919 % 10007) + " æøå\n";
  text.push_back('\0');
  text += "efter nul";
  auto out = brotli_decompress(compress(text));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, text);

  // An empty input still compresses to a valid stream, which must decode to an empty string rather
  // than an error.
  auto empty = brotli_decompress(compress(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(PageAssets, RefusesDamagedCompressedData) {
  std::string text(5000, 'x');
  text += "slut";
  std::vector<uint8_t> good = compress(text);
  // Three damaged forms of input: the first half of a valid stream, a stray byte after a complete
  // stream, and bytes that are no stream at all. Each must give an error.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x42);
  std::vector<uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  for (const auto* bad : {&truncated, &trailing, &garbage}) {
    auto out = brotli_decompress(*bad);
    EXPECT_FALSE(out);
  }
}

}  // namespace
}  // namespace vokari::platform
