/*
 * Keeps a mutex-guarded map of the last value seen for each setting. note with a value inserts or
 * overwrites it, note without a value erases the entry, and recall copies the value out under the
 * same lock.
 */
#include "db/settings_memory.h"

namespace vokari::db {

void SettingsMemory::note(std::string_view key, std::optional<std::string_view> value) {
  std::lock_guard lock(mutex_);
  if (!value) {
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return;
  }
  if (auto it = values_.find(key); it != values_.end()) {
    it->second.assign(*value);
  } else {
    values_.emplace(std::string(key), std::string(*value));
  }
}

std::optional<std::string> SettingsMemory::recall(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

}  // namespace vokari::db
