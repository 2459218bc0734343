// The text passes of a dictation's clean-up on a long take: 500 vocabulary
// replacements, the fuzzy correction and the layout commands over a
// 2,000-word Danish dictation. Target: at most 5 ms per run.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

using vokari::db::VocabEntry;

const std::vector<std::string> kWords = {
    "jeg",        "har",         "lige",          "talt",         "med",       "kunden",
    "om",         "leverancen",  "og",            "vi",           "skal",      "have",
    "opdateret",  "dokumentationen", "inden",     "fredag",       "så",        "det",
    "bliver",     "nemmere",     "at",            "komme",        "videre",    "næste",
    "uge",        "projektlederen", "foreslog",   "møde",         "på",        "kontoret",
    "klokken",    "ti",          "hvor",          "arkitekturen", "gennemgås", "grundigt",
    "der",        "er",          "også",          "spørgsmål",    "omkring",   "sikkerheden",
    "integrationen", "databasen", "Kubernetis",   "klyngen",      "deployment", "pipeline",
    "tak",        "nyt",         "afsnit",        "ny",           "linje",     "æblekagen",
};

std::string make_dictation(size_t words) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, kWords.size() - 1);
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i) out += (i % 17 == 0) ? ". " : " ";
    out += kWords[pick(rng)];
  }
  return out + ".";
}

// Vocabulary of invented product names: heard-as forms of one or two words,
// spellings of 8 to 14 letters so that every entry is in the fuzzy dictionary.
std::vector<VocabEntry> make_vocab(size_t n) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<size_t> length(8, 14);
  std::vector<VocabEntry> vocab;
  for (size_t i = 0; i < n; ++i) {
    std::string spelling;
    const size_t len = length(rng);
    for (size_t j = 0; j < len; ++j) spelling.push_back(static_cast<char>(letter(rng)));
    spelling[0] = static_cast<char>(spelling[0] - 'a' + 'A');
    std::string term = spelling.substr(0, 4) + " " + spelling.substr(4);
    vocab.push_back({.id = static_cast<int64_t>(i), .term = term, .replacement = spelling});
  }
  // A few entries that the dictation does hit.
  vocab.push_back({.id = 900, .term = "kunden", .replacement = "Kunden A/S"});
  vocab.push_back({.id = 901, .term = "", .replacement = "Kubernetes"});
  return vocab;
}

void BM_CleanUpTextPasses(benchmark::State& state) {
  const std::string dictation = make_dictation(2000);
  const auto vocab = make_vocab(498);
  for (auto _ : state) {
    vokari::text::WordText text(dictation);
    for (const auto& entry : vocab) {
      if (!entry.term.empty()) text.replace_word_ci(entry.term, entry.replacement);
    }
    text.fuzzy_correct(vocab);
    text.apply_layout_commands();
    std::string out = text.str();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CleanUpTextPasses)->Unit(benchmark::kMillisecond);

}  // namespace
