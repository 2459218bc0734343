/*
 * Tests the update feed: the target this machine answers to, and parse_release, which reads a
 * release document for a named target. A parsed offer holds the release's version, notes, date and
 * package url, or a no_package message when the document has no usable package for that target.
 * Documents that are not JSON objects, or that hold keys of the wrong type, fail with a message
 * naming the cause.
 */
#include "update/feed.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vokari::update {
namespace {

// Other architectures have no expectation here.
TEST(Feed, ThisMachineHasATargetName) {
#if defined(__x86_64__)
  EXPECT_EQ(this_target().name, "linux-x86_64");
  EXPECT_EQ(this_target().elf_machine, EM_X86_64);
#elif defined(__aarch64__)
  EXPECT_EQ(this_target().name, "linux-aarch64");
  EXPECT_EQ(this_target().elf_machine, EM_AARCH64);
#endif
}

TEST(Feed, DocumentFormsAndTheirPackages) {
  struct Case {
    std::string name;
    std::string document;
    std::string version;
    std::optional<std::string> notes;
    std::string pub_date;
    // An empty url means no package was picked, and no_package says why.
    std::string url;  // empty: no package
    std::string no_package;
  };
  // The message names the target it looked for.
  const std::string kNoneHere = "ingen opdatering til denne maskine (linux-x86_64)";
  const std::string kNoData = "opdateringsoversigten er ugyldig: \"url\" eller \"signature\" mangler";
  // A platforms entry for the target wins over a top-level url. A null notes field becomes no
  // notes, while empty notes stay an empty string. A null or missing date reads as "". A missing
  // entry for the target, a missing url or signature, or an empty url all still parse, with a
  // no_package message instead of a url.
  const Case cases[] = {
      {"platforms",
       R"({"version":"1.0.4","notes":"Rettelser","pub_date":"2025-12-01T10:00:00Z",
           "platforms":{"linux-aarch64":{"url":"https://r/arm.gz","signature":"A"},
                        "linux-x86_64":{"url":"https://r/x86.gz","signature":"X"}}})",
       "1.0.4", "Rettelser", "2025-12-01T10:00:00Z", "https://r/x86.gz", ""},
      {"top-level url and signature",
       R"({"version":"1.0.4","url":"https://r/v.gz","signature":"S"})", "1.0.4", std::nullopt, "",
       "https://r/v.gz", ""},
      {"platforms win over the top level",
       R"({"version":"1.0.4","url":"https://r/top.gz","signature":"T",
           "platforms":{"linux-x86_64":{"url":"https://r/x86.gz","signature":"X"}}})",
       "1.0.4", std::nullopt, "", "https://r/x86.gz", ""},
      {"null notes and date", R"({"version":"1.0.4","notes":null,"pub_date":null,"url":"u","signature":"s"})",
       "1.0.4", std::nullopt, "", "u", ""},
      {"empty notes stay empty", R"({"version":"1.0.4","notes":"","url":"u","signature":"s"})",
       "1.0.4", "", "", "u", ""},
      {"no entry for this machine",
       R"({"version":"1.0.4","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})",
       "1.0.4", std::nullopt, "", "", kNoneHere},
      {"no download data", R"({"version":"1.0.4"})", "1.0.4", std::nullopt, "", "", kNoData},
      {"signature missing", R"({"version":"1.0.4","url":"https://r/v.gz"})", "1.0.4",
       std::nullopt, "", "", kNoData},
      {"empty url", R"({"version":"1.0.4","platforms":{"linux-x86_64":{"url":"","signature":"s"}}})",
       "1.0.4", std::nullopt, "", "", kNoData},
      {"unknown keys are ignored", R"({"version":"1.0.4","extra":[1],"url":"u","signature":"s"})",
       "1.0.4", std::nullopt, "", "u", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is given explicitly, so these cases do not depend on the machine running the
    // test.
    auto offer = parse_release(c.document, "linux-x86_64");
    // Each case here parses. Missing packages are reported through no_package, not as errors.
    ASSERT_TRUE(offer) << offer.error().message();
    EXPECT_EQ(offer->release.version, c.version);
    EXPECT_EQ(offer->release.notes, c.notes);
    EXPECT_EQ(offer->release.pub_date, c.pub_date);
    EXPECT_EQ(offer->release.url, c.url);
    // no_package is empty whenever a package was found.
    EXPECT_EQ(offer->no_package.value_or(""), c.no_package);
  }
}

TEST(Feed, BadDocumentsFailWithTheirReason) {
  // Empty text, HTML, a JSON array and truncated JSON share the "not a JSON object" message. Type
  // errors name the key that is wrong, including a platform entry whose value is a string.
  const std::pair<const char*, const char*> cases[] = {
      {"", "opdateringsoversigten er ugyldig: ikke et JSON-objekt"},
      {"<html>502 Bad Gateway</html>", "opdateringsoversigten er ugyldig: ikke et JSON-objekt"},
      {R"(["1.0.4"])", "opdateringsoversigten er ugyldig: ikke et JSON-objekt"},
      {R"({"version":"1.0.4")", "opdateringsoversigten er ugyldig: ikke et JSON-objekt"},
      {R"({"notes":"x","url":"u","signature":"s"})",
       "opdateringsoversigten er ugyldig: \"version\" mangler"},
      {R"({"version":104})", "opdateringsoversigten er ugyldig: \"version\" er ikke en tekst"},
      {R"({"version":"1.0.4","notes":["a"]})",
       "opdateringsoversigten er ugyldig: \"notes\" er ikke en tekst"},
      {R"({"version":"1.0.4","platforms":[]})",
       "opdateringsoversigten er ugyldig: \"platforms\" er ikke et objekt"},
      {R"({"version":"1.0.4","platforms":{"linux-x86_64":"https://r/v.gz"}})",
       "opdateringsoversigten er ugyldig: \"linux-x86_64\" er ikke et objekt"},
      {R"({"version":"1.0.4","url":7,"signature":"s"})",
       "opdateringsoversigten er ugyldig: \"url\" er ikke en tekst"},
  };
  for (const auto& [document, error] : cases) {
    auto offer = parse_release(document, "linux-x86_64");
    ASSERT_FALSE(offer) << document;
    EXPECT_EQ(offer.error().message(), error) << document;
  }
}

}  // namespace
}  // namespace vokari::update
