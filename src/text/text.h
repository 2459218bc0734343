#pragma once
// Text corrections of the dictation clean-up.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/rows.h"

namespace vokari::text {

// Case-insensitive whole-word replacement, non-overlapping, left to right.
std::string replace_word_ci(std::string_view text, std::string_view word,
                            std::string_view replacement);

// Long words close to a vocabulary spelling are written in that spelling.
std::string fuzzy_correct(std::string_view text, const std::vector<db::VocabEntry>& vocab);

// "nyt afsnit", "ny linje", ... become line feeds.
std::string apply_layout_commands(std::string_view text);

// A text decoded once, with the lower-case form that matching needs kept
// beside it, so a series of passes does not decode and lower-case the text
// anew for each one. Each pass has the meaning of the function of the same name.
class WordText {
 public:
  explicit WordText(std::string_view utf8);
  void replace_word_ci(std::string_view word, std::string_view replacement);
  // Every vocabulary term with a non-blank `term` replaced, in list order.
  void replace_terms(const std::vector<db::VocabEntry>& vocab);
  void fuzzy_correct(const std::vector<db::VocabEntry>& vocab);
  void apply_layout_commands();
  std::string str() const;

 private:
  void index_words();
  void index_range(size_t from, size_t to);
  void index_spans(const std::vector<std::pair<size_t, size_t>>& spans);

  std::u32string text_;   // the characters
  std::u32string lower_;  // each character's first lower-case character
  // Hashes of the lower-case words of the text (sorted), built on demand: a
  // needle that starts with a word not among them cannot match, so most
  // passes end at once.
  std::vector<size_t> word_hashes_;
  bool indexed_ = false;
  bool index_usable_ = false;
};

}  // namespace vokari::text
