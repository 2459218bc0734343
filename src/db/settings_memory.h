#pragma once
// What this program last read or wrote of each setting. A reader on the main
// thread that cannot get at the file in time goes by it, rather than by a
// default that may be the opposite of what is stored.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vokari::db {

class SettingsMemory {
 public:
  // `value` none: the setting has no row.
  void note(std::string_view key, std::optional<std::string_view> value);
  // The value last noted; none when the setting had no row or was never noted.
  std::optional<std::string> recall(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace vokari::db
