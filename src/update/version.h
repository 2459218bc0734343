#pragma once
// Semantic versions (semver 2.0.0) and their precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokari::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after '-'
};

// None unless the text is exactly MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
std::optional<Version> parse_version(std::string_view text);

// Precedence: build metadata is ignored; a pre-release comes before its release.
std::strong_ordering compare(const Version& a, const Version& b);

// What the program writes when started with --version alone; the updater
// installs a new program only once it has given this answer.
std::string version_answer(std::string_view version);

}  // namespace vokari::update
