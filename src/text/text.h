#pragma once
// Text corrections of the dictation clean-up.

#include <string>
#include <string_view>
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

}  // namespace vokari::text
