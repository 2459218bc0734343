#include "core/file_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vokari {
namespace {

TEST(FileUri, GivesTheLocalPathByteForByte) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/a/noter.mp3", "/home/a/noter.mp3"},
      // A name in Latin-1, as archives from other systems hold them.
      {"file:///tmp/m%F8de%20%E6.wav", "/tmp/m\xf8" "de \xe6.wav"},
      {"file:///tmp/M%C3%B8de.MP3", "/tmp/Møde.MP3"},
      {"file:///100%25/a%3b%23", "/100%/a;#"},
      {"FILE://localhost/x", "/x"},
      {"file://LocalHost/x", "/x"},
      // Not a local file's URI, or not one at all.
      {"/tmp/m%F8de.wav", std::nullopt},
      {"file://other.example/x", std::nullopt},
      {"file://localhostx/x", std::nullopt},
      {"file:/x", std::nullopt},
      {"file://", std::nullopt},
      {"http:///x", std::nullopt},
      {"file:///a?b", std::nullopt},
      {"file:///a#b", std::nullopt},
      // Escapes that no file name can hold, and broken ones.
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%zz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri::to_path(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace vokari
