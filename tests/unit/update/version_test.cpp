/*
 * Checks that parse_version accepts only strict semantic versions and that compare orders them by
 * semantic-version precedence. The precedence test compares every pair from one ascending list, so
 * both directions and equality are covered.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <string>

namespace vokari::update {
namespace {

TEST(Version, OnlyStrictSemanticVersionsParse) {
  // Leading zeros are refused in numeric parts and numeric prerelease identifiers ("01", "rc.01"),
  // while a hyphen inside an alphanumeric identifier is allowed. A major of 2^64 - 1 parses and
  // one more does not, so each part must fit in 64 unsigned bits.
  const std::pair<const char*, bool> cases[] = {
      {"1.0.3", true},          {"0.0.0", true},           {"10.20.30", true},
      {"1.0.4-rc.1", true},     {"1.0.4-alpha-2.x", true}, {"1.0.4+build.5", true},
      {"1.0.4-rc.1+sha.a1", true}, {"18446744073709551615.0.0", true},
      {"1.0", false},           {"1.0.3.1", false},        {"v1.0.3", false},
      {" 1.0.3", false},        {"1.0.3 ", false},         {"01.0.3", false},
      {"1.00.3", false},        {"1.0.3-", false},         {"1.0.3-rc..1", false},
      {"1.0.3-rc.01", false},   {"1.0.3+", false},         {"1.0.3-rc_1", false},
      {"18446744073709551616.0.0", false}, {"", false},     {"1.0.-3", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(parse_version(text).has_value(), valid) << text;
  }
}

TEST(Version, PrecedenceFollowsSemver) {
  // Each is lower than the next; equal neighbours are listed in `same`.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",      "1.0.0-alpha.1",
                             "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",
                             "1.0.3",      "1.0.4-rc.1",       "1.0.4",
                             "1.0.10",     "1.2.0",            "2.0.0",
                             "10.0.0"};
  // Each ordered pair (i, j), including i == j, must compare as i <=> j: equal to itself and less
  // or greater by its place in the list.
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      auto a = parse_version(ascending[i]);
      auto b = parse_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      EXPECT_EQ(compare(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  const std::pair<const char*, const char*> same[] = {
      {"1.0.3", "1.0.3+build.7"}, {"1.0.4-rc.1+a", "1.0.4-rc.1+b"}};
  // Build metadata after '+' takes no part in precedence.
  for (const auto& [a, b] : same) {
    EXPECT_EQ(compare(*parse_version(a), *parse_version(b)), std::strong_ordering::equal) << a;
  }
}

}  // namespace
}  // namespace vokari::update
