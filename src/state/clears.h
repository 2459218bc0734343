#pragma once
// How often the user has emptied the history and the usage record in this
// run. Work notes the counts when it begins; a row it would write after a
// later clear is dropped, so that nothing the user cleared comes back.

#include <cstdint>

namespace vokari::state {

struct Clears {
  uint64_t history = 0;
  uint64_t usage = 0;
};

}  // namespace vokari::state
