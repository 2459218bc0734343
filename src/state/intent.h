#pragma once

#include <cstdint>

namespace vokari::state {

// The purpose of a take.
enum class Intent : uint8_t { Dictation = 0, Ask = 1, Reminder = 2 };

// Any code other than 1 or 2 reads as a dictation.
inline Intent intent_from_code(uint8_t code) {
  if (code == 1) return Intent::Ask;
  if (code == 2) return Intent::Reminder;
  return Intent::Dictation;
}

}  // namespace vokari::state
