#include "text/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "core/unicode.h"

namespace vokari::text {

namespace {

std::u32string lower_each(std::u32string_view chars) {
  std::u32string out(chars.size(), U'\0');
  std::transform(chars.begin(), chars.end(), out.begin(), unicode::lower_first);
  return out;
}

// The full lower-case form of a word. Only U+0130 lower-cases to more than one
// character and only U+03A3 depends on its context; any other word's full form
// is its characters' simple forms, which the caller already has.
std::u32string word_key(std::u32string_view word, std::u32string_view simple) {
  for (char32_t c : word) {
    if (c == U'\u0130' || c == U'\u03A3') return unicode::full_lower(word);
  }
  return std::u32string(simple);
}

// One bit per character value (folded to 64): a character of one key whose
// bit the other lacks needs an edit of its own, so the count of such bits is
// a lower bound of the distance.
uint64_t char_mask(std::u32string_view key) {
  uint64_t mask = 0;
  for (char32_t c : key) mask |= uint64_t{1} << (c % 64);
  return mask;
}

struct FuzzyEntry {
  std::u32string spelling;
  std::u32string key;
  uint64_t mask = 0;
  std::u32string spelling_lower;  // each character's first lower-case character
  size_t allowed = 1;
};

std::vector<FuzzyEntry> fuzzy_dictionary(const std::vector<db::VocabEntry>& vocab) {
  std::vector<FuzzyEntry> dict;
  for (const auto& entry : vocab) {
    std::u32string spelling = unicode::decode(unicode::trim(entry.replacement));
    if (spelling.size() < 8) continue;
    if (std::any_of(spelling.begin(), spelling.end(), unicode::is_white_space)) continue;
    FuzzyEntry e;
    e.key = unicode::full_lower(spelling);
    e.allowed = e.key.size() < 12 ? 1 : 2;
    e.mask = char_mask(e.key);
    e.spelling_lower = lower_each(spelling);
    e.spelling = std::move(spelling);
    dict.push_back(std::move(e));
  }
  return dict;
}

// Levenshtein distance with two rows of counters; any value above `limit`
// stands for "too far" (the rows stop once every counter of one exceeds it,
// as the distance can then only grow).
size_t distance(std::u32string_view a, std::u32string_view b, size_t limit,
                std::vector<size_t>& prev, std::vector<size_t>& cur) {
  const size_t m = b.size();
  prev.resize(m + 1);
  cur.resize(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    size_t row_min = cur[0];
    for (size_t j = 1; j <= m; ++j) {
      size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
      row_min = std::min(row_min, cur[j]);
    }
    if (row_min > limit) return limit + 1;
    std::swap(prev, cur);
  }
  return prev[m];
}

// The dictionary entry a word is to be written as, or nullptr to keep it.
const FuzzyEntry* best_match(std::u32string_view key, const std::vector<FuzzyEntry>& dict,
                             std::vector<size_t>& prev, std::vector<size_t>& cur) {
  const FuzzyEntry* best = nullptr;
  size_t smallest = 0;
  bool tie = false;
  const size_t k = key.size();
  const uint64_t mask = char_mask(key);
  for (const auto& e : dict) {
    if (e.key == key) return nullptr;  // said exactly as spelt
    const size_t len = e.key.size();
    if ((len > k ? len - k : k - len) > e.allowed) continue;
    if (static_cast<size_t>(std::popcount(mask & ~e.mask)) > e.allowed ||
        static_cast<size_t>(std::popcount(e.mask & ~mask)) > e.allowed)
      continue;
    const size_t d = distance(key, e.key, e.allowed, prev, cur);
    if (d < 1 || d > e.allowed) continue;
    if (!best || d < smallest) {
      best = &e;
      smallest = d;
      tie = false;
    } else if (d == smallest && e.spelling != best->spelling) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLayoutCommands{{
    {"nyt afsnit", "\n\n"},
    {"ny paragraf", "\n\n"},
    {"nyt stykke", "\n\n"},
    {"linjeskift", "\n"},
    {"ny linje", "\n"},
    {"new line", "\n"},
    {"ny line", "\n"},
}};

}  // namespace

WordText::WordText(std::string_view utf8)
    : text_(unicode::decode(utf8)), lower_(lower_each(text_)) {}

std::string WordText::str() const { return unicode::encode(text_); }

void WordText::replace_word_ci(std::string_view word, std::string_view replacement) {
  const std::u32string needle = lower_each(unicode::decode(unicode::trim(word)));
  const size_t n = needle.size();
  if (n == 0) return;
  const bool free_left = !unicode::is_alnum(needle.front());
  const bool free_right = !unicode::is_alnum(needle.back());

  if (unicode::is_alnum(needle.front())) {
    if (!indexed_) index_words();
    if (index_usable_) {
      size_t w = 1;
      while (w < n && unicode::is_alnum(needle[w])) ++w;
      const size_t h = std::hash<std::u32string_view>{}(std::u32string_view(needle).substr(0, w));
      if (!std::binary_search(word_hashes_.begin(), word_hashes_.end(), h)) return;
    }
  }

  const size_t size = text_.size();
  size_t i = 0;
  size_t pos = lower_.find(needle);
  if (pos == std::u32string::npos) return;  // nothing to replace: no copy

  const std::u32string with = unicode::decode(replacement);
  const std::u32string with_lower = lower_each(with);
  std::u32string out, out_lower;
  out.reserve(size);
  out_lower.reserve(size);
  std::vector<std::pair<size_t, size_t>> spans;  // the replacements in the output
  while (pos != std::u32string::npos) {
    out.append(text_, i, pos - i);
    out_lower.append(lower_, i, pos - i);
    const bool left_ok = pos == 0 || free_left || !unicode::is_alnum(text_[pos - 1]);
    const bool right_ok = pos + n == size || free_right || !unicode::is_alnum(text_[pos + n]);
    if (left_ok && right_ok) {
      spans.emplace_back(out.size(), out.size() + with.size());
      out += with;
      out_lower += with_lower;
      i = pos + n;
    } else {
      out.push_back(text_[pos]);
      out_lower.push_back(lower_[pos]);
      i = pos + 1;
    }
    pos = lower_.find(needle, i);
  }
  if (spans.empty()) return;
  out.append(text_, i, std::u32string::npos);
  out_lower.append(lower_, i, std::u32string::npos);
  text_ = std::move(out);
  lower_ = std::move(out_lower);
  index_spans(spans);
}

void WordText::index_range(size_t from, size_t to) {
  size_t i = from;
  while (i < to) {
    const bool alnum = unicode::is_alnum(text_[i]);
    if (alnum != unicode::is_alnum(lower_[i])) index_usable_ = false;
    if (!alnum) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    for (; end < to && unicode::is_alnum(text_[end]); ++end) {
      if (!unicode::is_alnum(lower_[end])) index_usable_ = false;
    }
    word_hashes_.push_back(
        std::hash<std::u32string_view>{}(std::u32string_view(lower_).substr(i, end - i)));
    i = end;
  }
}

// After a pass: the words that now touch a changed span join the index.
// Words that went away may stay; they only cost a scan that finds nothing.
void WordText::index_spans(const std::vector<std::pair<size_t, size_t>>& spans) {
  if (!indexed_) return;
  for (auto [from, to] : spans) {
    while (from > 0 && unicode::is_alnum(text_[from - 1])) --from;
    while (to < text_.size() && unicode::is_alnum(text_[to])) ++to;
    index_range(from, to);
  }
  std::sort(word_hashes_.begin(), word_hashes_.end());
  word_hashes_.erase(std::unique(word_hashes_.begin(), word_hashes_.end()), word_hashes_.end());
}

// A match of a needle that begins with a letter or digit starts a word of
// the text and covers the needle's first word exactly, so that word must be
// one of the text's words. This relies on lower-casing keeping each
// character's letter-or-digit class, which is checked on the way.
void WordText::index_words() {
  word_hashes_.clear();
  index_usable_ = true;
  index_range(0, text_.size());
  std::sort(word_hashes_.begin(), word_hashes_.end());
  word_hashes_.erase(std::unique(word_hashes_.begin(), word_hashes_.end()), word_hashes_.end());
  indexed_ = true;
}

void WordText::replace_terms(const std::vector<db::VocabEntry>& vocab) {
  for (const auto& entry : vocab) {
    if (unicode::is_blank(entry.term)) continue;
    replace_word_ci(entry.term, entry.replacement);
  }
}

void WordText::fuzzy_correct(const std::vector<db::VocabEntry>& vocab) {
  const auto dict = fuzzy_dictionary(vocab);
  if (dict.empty()) return;

  std::vector<size_t> prev, cur;
  // A dictation repeats its words; each distinct key is looked up once.
  std::unordered_map<std::u32string, const FuzzyEntry*> seen;
  std::u32string out, out_lower;
  out.reserve(text_.size());
  out_lower.reserve(text_.size());
  std::vector<std::pair<size_t, size_t>> spans;  // the corrections in the output
  const size_t size = text_.size();
  size_t i = 0;
  while (i < size) {
    if (!unicode::is_alnum(text_[i])) {
      out.push_back(text_[i]);
      out_lower.push_back(lower_[i]);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < size && unicode::is_alnum(text_[end])) ++end;
    const std::u32string_view word(text_.data() + i, end - i);
    const std::u32string_view simple(lower_.data() + i, end - i);
    const FuzzyEntry* match = nullptr;
    // Only U+0130 lengthens a word when lower-cased, so a shorter word without
    // it cannot reach the 7 characters that correction needs.
    if (word.size() >= 7 || word.find(U'\u0130') != std::u32string_view::npos) {
      std::u32string key = word_key(word, simple);
      if (key.size() >= 7) {
        auto it = seen.find(key);
        if (it == seen.end()) {
          const FuzzyEntry* best = best_match(key, dict, prev, cur);
          it = seen.emplace(std::move(key), best).first;
        }
        match = it->second;
      }
    }
    if (match) {
      spans.emplace_back(out.size(), out.size() + match->spelling.size());
      out += match->spelling;
      out_lower += match->spelling_lower;
    } else {
      out.append(word);
      out_lower.append(simple);
    }
    i = end;
  }
  if (spans.empty()) return;
  text_ = std::move(out);
  lower_ = std::move(out_lower);
  index_spans(spans);
}

void WordText::apply_layout_commands() {
  for (const auto& [phrase, replacement] : kLayoutCommands) replace_word_ci(phrase, replacement);
}

std::string replace_word_ci(std::string_view text, std::string_view word,
                            std::string_view replacement) {
  WordText t(text);
  t.replace_word_ci(word, replacement);
  return t.str();
}

std::string fuzzy_correct(std::string_view text, const std::vector<db::VocabEntry>& vocab) {
  WordText t(text);
  t.fuzzy_correct(vocab);
  return t.str();
}

std::string apply_layout_commands(std::string_view text) {
  WordText t(text);
  t.apply_layout_commands();
  return t.str();
}

}  // namespace vokari::text
