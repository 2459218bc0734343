/*
 * Tests the dictation text passes. replace_word_ci replaces whole words regardless of case,
 * fuzzy_correct swaps a word close to a dictionary spelling for that spelling, and
 * apply_layout_commands turns spoken layout words into line breaks. WordText runs the same passes
 * one after another on one text. fuzzy_correct is also compared against reference_fuzzy, a plain
 * Levenshtein rule, on thousands of random near misses.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/unicode.h"

namespace vokari::text {
namespace {

struct ReplaceCase {
  std::string text, word, replacement, expected;
};

TEST(ReplaceWordCi, Table) {
  // "kat_" becoming "x_" shows that an underscore ends a word, while digits do not. In "abc.", the
  // needle "c." begins with a letter, so the preceding "b" blocks the match.
  const std::vector<ReplaceCase> cases = {
      // whole words only, any capitalisation, replacement as given
      {"Katten så en kat", "kat", "HUND", "Katten så en HUND"},
      {"kat, hund", "kat", "Mis", "Mis, hund"},
      {"KAT kAt kat", "kat", "x", "x x x"},
      {"kat2 2kat kat_ kat", "kat", "x", "kat2 2kat x_ x"},
      // the needle is trimmed; an empty needle changes nothing
      {"en kat", "  kat\t", "x", "en x"},
      {"en kat", " \n ", "x", "en kat"},
      {"", "kat", "x", ""},
      // a needle edge that is no letter needs no boundary on that side
      {"sukker-fri og -fri", "-fri", "uden", "sukkeruden og uden"},
      {"abc.", "c.", "X", "abc."},
      {"ab c. d", "c.", "X", "ab X d"},
      // two-word needles need exactly one space
      {"Vi bruger Sky Ops.", "sky ops", "SkyOps", "Vi bruger SkyOps."},
      {"sky opsætning", "sky ops", "SkyOps", "sky opsætning"},
      {"sky  ops", "sky ops", "SkyOps", "sky  ops"},
      // left to right, non-overlapping, never searching the replacement again
      {"aa aa", "aa", "aa aa", "aa aa aa aa"},
      {"kat", "kat", "kat kat", "kat kat"},
      {"ha-ha-ha", "ha-ha", "X", "X-ha"},
      {"-a-a-", "-a-", "X", "Xa-"},
      // non-ASCII letters are letters, and case folds for them too
      {"ÆBLE æble æblet", "æble", "Æble", "Æble Æble æblet"},
      {"Øl øl", "øl", "øl", "øl øl"},
      {"Straße STRASSE", "straße", "gade", "gade STRASSE"},
      // the first character of a multi-character lower-case form is what matches
      {"İstanbul", "istanbul", "X", "X"},
      // digits are word characters
      {"version 2 og 22", "2", "to", "version to og 22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_word_ci(c.text, c.word, c.replacement), c.expected)
        << "'" << c.text << "' / '" << c.word << "'";
  }
}

// Builds a dictionary entry with id 0. The tests pass an empty term to most entries; a non-empty
// term appears only where the test also uses it.
db::VocabEntry v(std::string term, std::string replacement) {
  return {.id = 0, .term = std::move(term), .replacement = std::move(replacement)};
}

struct FuzzyCase {
  const char* name;
  std::vector<db::VocabEntry> vocab;
  std::string text, expected;
};

// The cases follow this rule: a word of at least 7 characters is compared with spellings of at
// least 8 characters that contain no white space. One edit is allowed below 12 characters and two
// from 12 on. An exact match keeps the word as said, and equal-distance candidates with different
// spellings cancel out.
TEST(FuzzyCorrect, Table) {
  const std::vector<FuzzyCase> cases = {
      {"distance one", {v("", "Kubernetes")}, "vi kører kubernetis nu", "vi kører Kubernetes nu"},
      {"deletion", {v("", "Kubernetes")}, "kubernets.", "Kubernetes."},
      {"exact key is kept as said", {v("", "Kubernetes")}, "KUBERNETES og kuberNetes",
       "KUBERNETES og kuberNetes"},
      {"exact key wins over an earlier candidate",
       {v("", "Kubernetis"), v("", "Kubernetes")}, "kubernetes", "kubernetes"},
      {"8 characters allow only one", {v("", "Abcdefgh")}, "abcdefxy abcdefgx",
       "abcdefxy Abcdefgh"},
      {"12 characters allow two", {v("", "Abcdefghijkl")}, "abcdefghijxy abcdefghxyzl",
       "Abcdefghijkl abcdefghxyzl"},
      {"11-character key allows one", {v("", "Abcdefghijk")}, "abcdefghixy", "abcdefghixy"},
      {"six-letter word never", {v("", "Abcdefgh")}, "abcdef abcdefg", "abcdef Abcdefgh"},
      {"seven-character spelling stays out", {v("", "Abcdefg")}, "abcdefx", "abcdefx"},
      {"spelling with a space stays out", {v("", "Sky Opsætning")}, "skyopsætnig", "skyopsætnig"},
      {"spelling is trimmed", {v("", "  Kubernetes ")}, "kubernetis", "Kubernetes"},
      {"tie of spellings in other case", {v("", "Kubernetes"), v("", "KUBERNETES")}, "kubernetis",
       "kubernetis"},
      {"same spelling twice is no tie", {v("", "Kubernetes"), v("x", "Kubernetes")}, "kubernetis",
       "Kubernetes"},
      {"smaller distance later clears a tie",
       {v("", "Abcdefghijkl"), v("", "ABCDEFGHIJKL"), v("", "Abcdefghijkx")}, "abcdefghijyx",
       "Abcdefghijkx"},
      {"length gap beyond allowed is skipped", {v("", "Abcdefgh")}, "abcdefghij", "abcdefghij"},
      {"punctuation splits words", {v("", "Kubernetes")}, "(kubernetis),kubernetis!",
       "(Kubernetes),Kubernetes!"},
      {"no dictionary", {}, "kubernetis", "kubernetis"},
      {"non-ASCII key", {v("", "Æblekagen")}, "æblekagem", "Æblekagen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzy_correct(c.text, c.vocab), c.expected) << c.name;
  }
}

// The rule written plainly (full matrix, no shortcuts), to check the fast
// version against on many near-miss words.
std::string reference_fuzzy(const std::string& word, const std::vector<db::VocabEntry>& vocab) {
  // Levenshtein distance over code points, using the whole (a+1) × (b+1) table.
  auto lev = [](const std::u32string& a, const std::u32string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                            d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return d[a.size()][b.size()];
  };
  const std::u32string key = unicode::full_lower(unicode::decode(word));
  // Words shorter than 7 code points after lower-casing are never changed.
  if (key.size() < 7) return word;
  const std::string* best = nullptr;
  size_t smallest = 0;
  bool tie = false;
  for (const auto& e : vocab) {
    const std::string spelling(unicode::trim(e.replacement));
    const std::u32string s32 = unicode::decode(spelling);
    if (s32.size() < 8 || unicode::contains_white_space(spelling)) continue;
    const std::u32string ekey = unicode::full_lower(s32);
    // An exact key match returns the word unchanged, even when an earlier entry was already the
    // best candidate.
    if (ekey == key) return word;
    const size_t allowed = ekey.size() < 12 ? 1 : 2;
    const size_t gap = ekey.size() > key.size() ? ekey.size() - key.size() : key.size() - ekey.size();
    // The length gap is a lower bound on the distance, so an entry whose gap already exceeds the
    // allowance can be skipped without computing the distance.
    if (gap > allowed) continue;
    const size_t d = lev(key, ekey);
    if (d < 1 || d > allowed) continue;
    // For "abcdefghijyx", "Abcdefghijkl" is at distance 2 and becomes best. "ABCDEFGHIJKL" is also
    // at 2 with a different spelling, so tie is set. "Abcdefghijkx" is at 1, which is smaller, so
    // it becomes best and the tie is cleared.
    if (!best || d < smallest) {
      best = &e.replacement;
      smallest = d;
      tie = false;
    } else if (d == smallest && std::string(unicode::trim(*best)) != spelling) {
      tie = true;
    }
  }
  return best && !tie ? std::string(unicode::trim(*best)) : word;
}

TEST(FuzzyCorrect, AgreesWithThePlainRuleOnNearMisses) {
  // A fixed seed makes every run test the same words.
  std::mt19937 rng(42);
  // æ, ø and å take two bytes each in UTF-8, so byte lengths and character counts differ in the
  // generated words.
  const std::u32string alphabet = U"abcdeæøåklmn";
  auto random_word = [&](size_t len) {
    std::u32string w;
    for (size_t i = 0; i < len; ++i) w.push_back(alphabet[rng() % alphabet.size()]);
    return w;
  };
  std::vector<db::VocabEntry> vocab;
  for (int i = 0; i < 40; ++i) {
    std::u32string w = random_word(8 + rng() % 7);
    vocab.push_back(v("", unicode::encode(w)));
  }
  // Two spellings that differ only in case share one key, so near misses of that key exercise the
  // tie rule.
  vocab.push_back(v("", "Abcdeklmn"));
  vocab.push_back(v("", "ABCDEKLMN"));
  for (int i = 0; i < 3000; ++i) {
    // A dictionary key with one to three random edits, or a random word.
    std::u32string w = rng() % 5 == 0 ? random_word(6 + rng() % 10)
                                      : unicode::full_lower(unicode::decode(
                                            vocab[rng() % vocab.size()].replacement));
    for (int edits = static_cast<int>(rng() % 4); edits > 0 && !w.empty(); --edits) {
      size_t at = rng() % w.size();
      switch (rng() % 3) {
        case 0: w[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: w.erase(at, 1); break;
        default: w.insert(w.begin() + static_cast<long>(at), alphabet[rng() % alphabet.size()]);
      }
    }
    const std::string word = unicode::encode(w);
    // ASSERT stops at the first disagreement and prints the word that caused it.
    ASSERT_EQ(fuzzy_correct(word, vocab), reference_fuzzy(word, vocab)) << word;
  }
}

// Paragraph words give "\n\n" and line words give "\n", in any case, with the surrounding spaces
// kept. A longer word, a double space between the two words, or a phrase run into a following word
// is left as written.
TEST(LayoutCommands, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tak nyt afsnit mvh", "tak \n\n mvh"},
      {"Ny paragraf. NYT STYKKE", "\n\n. \n\n"},
      {"a linjeskift b Ny linje c new line d ny line e", "a \n b \n c \n d \n e"},
      {"linjeskiftet", "linjeskiftet"},
      {"nyt  afsnit", "nyt  afsnit"},
      {"nyt afsnitslinje", "nyt afsnitslinje"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(apply_layout_commands(in), out) << in;
}

// Running the four passes on one WordText must give the same text as chaining the string
// functions. In the result, İstanbul is untouched and both "sky ops" become [SO].
TEST(WordText, PassesAgreeWithTheSingleFunctions) {
  const std::string input = "Sky Ops kører kubernetis. Nyt afsnit İstanbul sky ops";
  const std::vector<db::VocabEntry> vocab = {v("sky ops", "SkyOps"), v("", "Kubernetes")};

  std::string one = replace_word_ci(input, "sky ops", "SkyOps");
  one = fuzzy_correct(one, vocab);
  one = apply_layout_commands(one);
  one = replace_word_ci(one, "skyops", "[SO]");

  WordText t(input);
  t.replace_word_ci("sky ops", "SkyOps");
  t.fuzzy_correct(vocab);
  t.apply_layout_commands();
  t.replace_word_ci("skyops", "[SO]");
  EXPECT_EQ(t.str(), one);
  EXPECT_EQ(one, "[SO] kører Kubernetes. \n\n İstanbul [SO]");
}

// A pass can create a word for a later pass to find: deleting "-" joins "x" and "y" into "xy", and
// a replacement brings in "mus". A pass does not find its own output again, so "ab" → "cd" leaves
// nothing for the second "ab" pass.
TEST(WordText, LaterPassesFindWordsThatEarlierPassesMade) {
  // Each row: the text, then (word, replacement) passes, then the result.
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> passes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"x-y z", {{"-", ""}, {"xy", "Z"}}, "Z z"},
      {"en kat", {{"kat", "hund og mus"}, {"mus", "MUS"}}, "en hund og MUS"},
      {"ab", {{"ab", "cd"}, {"ab", "X"}, {"cd", "Y"}}, "Y"},
      {"a.b", {{".", "ø"}, {"aøb", "ok"}}, "ok"},
  };
  for (const auto& c : cases) {
    WordText t(c.text);
    for (const auto& [w, r] : c.passes) t.replace_word_ci(w, r);
    EXPECT_EQ(t.str(), c.expected) << c.text;
  }
  // A fuzzy correction's spelling is found by a later pass too.
  WordText t("vi bruger kubernetis");
  t.replace_word_ci("vi", "Vi");
  t.fuzzy_correct({v("", "Kubernetes")});
  t.replace_word_ci("kubernetes", "K8s");
  EXPECT_EQ(t.str(), "Vi bruger K8s");
}

}  // namespace
}  // namespace vokari::text
