/*
 * Tests strip_trigger, which finds a reminder or wake phrase near the start of transcribed text
 * and returns what follows it. It also checks the shape of the two phrase tables and the strict
 * whole-string number parsers parse_i64 and parse_f64.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/numbers.h"
#include "recorder/pipeline.h"

namespace vokari::recorder {
namespace {

struct TriggerCase {
  std::string text;
  // nullopt means no phrase from that table matched.
  std::optional<std::string> reminder;  // rest after a reminder phrase
  std::optional<std::string> wake;      // rest after a wake phrase
};

TEST(StripTrigger, Table) {
  const std::nullopt_t none = std::nullopt;
  // Per these cases, matching ignores case, collapses whitespace and drops punctuation around the
  // phrase. A phrase may start at word 0, 1 or 2 but not at word 3 or later. The phrase must be
  // whole words, so "hej-vokari" and "Vokarii" do not match. A match followed by nothing but
  // punctuation gives an empty rest.
  const std::vector<TriggerCase> cases = {
      {"Husk at købe mælk", "købe mælk", none},
      {"Påmind mig om at ringe", "at ringe", none},
      {"Mind mig om at ringe", "ringe", none},
      {"minde mig om noget", "noget", none},
      {"Reminder: remind me to call", "remind me to call", none},
      {"remind me to call mom", "call mom", none},
      {"påmindelse — ring til mor", "ring til mor", none},
      {"PÅMINDELSE: 3 æg", "3 æg", none},
      {"Påmindelse: !!!", "", none},
      {"Hej Vokari", none, ""},
      {"Okay, hej Vokari, hvad er klokken?", none, "hvad er klokken?"},
      {"HEJ VO KARI hvad", none, "hvad"},
      {"Vokari.  hvad\ter   klokken ", none, "hvad er klokken"},
      {"Øh altså hej vokari hvad så", none, "hvad så"},
      {"a b c hej vokari hvad", none, none},
      {"Jeg sagde til hende hej vokari", none, none},
      {"Kan du huske at ringe", none, none},
      {"hej-vokari hvad", none, none},
      {"Vokarii hvad", none, none},
      // a phrase whose words run past the end does not match
      {"husk", none, none},
      {"", none, none},
      {" \n\t ", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_trigger(c.text, REMINDER_PHRASES), c.reminder) << "reminder: " << c.text;
    EXPECT_EQ(strip_trigger(c.text, WAKE_PHRASES), c.wake) << "wake: " << c.text;
  }
}

TEST(StripTrigger, EarlierPositionBeatsEarlierPhrase) {
  // "reminder" (late in the table) at word 0 wins over "remind me to" at word 1.
  EXPECT_EQ(strip_trigger("reminder remind me to x", REMINDER_PHRASES), "remind me to x");
  // At one position the table order decides.
  EXPECT_EQ(strip_trigger("pomme inde ost", REMINDER_PHRASES), "ost");
}

TEST(Phrases, LongerPhrasesComeFirstAndAreNormalised) {
  // The phrases must be lowercase ASCII with single inner spaces. A longer phrase must come before
  // a shorter one it extends by whole words. Otherwise the shorter phrase would win at the same
  // position, because table order decides there, and leave the extra words in the rest.
  EXPECT_EQ(REMINDER_PHRASES.size(), 17u);
  EXPECT_EQ(WAKE_PHRASES.size(), 12u);
  for (const auto* table : {&REMINDER_PHRASES, &WAKE_PHRASES}) {
    for (size_t i = 0; i < table->size(); ++i) {
      const std::string p((*table)[i]);
      EXPECT_FALSE(p.empty());
      EXPECT_EQ(p.find("  "), std::string::npos) << p;
      EXPECT_NE(p.front(), ' ');
      EXPECT_NE(p.back(), ' ');
      for (char c : p) EXPECT_FALSE(c >= 'A' && c <= 'Z') << p;
      // A phrase never follows a shorter phrase that it begins with.
      for (size_t j = 0; j < i; ++j) {
        const std::string earlier((*table)[j]);
        EXPECT_FALSE(p.starts_with(earlier + " ")) << p << " after " << earlier;
      }
    }
  }
}

TEST(ParseI64, Table) {
  // The whole string must be an optional sign followed by ASCII decimal digits. Leading zeros are
  // allowed; spaces, other bases and values outside int64 give nullopt.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"1", 1},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"١", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_i64(text), expected) << text;
}

TEST(ParseF64, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // These cases accept decimal and exponent forms and inf or Infinity in any case. Too large
  // values become ±inf and too small ones 0. Commas, hex, nan with a payload, stray spaces and
  // trailing characters give nullopt.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"6.9", 6.9},
      {"0.0045", 0.0045},
      {"5.", 5.0},
      {".5", 0.5},
      {"+3", 3.0},
      {"-0.5", -0.5},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"2.5e+2", 250.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"100e-330", 0.0},
      {"0.000e999999", 0.0},
      {"7,5", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"nan(1)", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1_000", std::nullopt},
      {"12abc", std::nullopt},
      {"infinit", std::nullopt},
      {"١٢", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_f64(text), expected) << text;
  // NaN never equals itself, so it is checked with isnan instead of the table.
  auto nan = parse_f64("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace vokari::recorder
