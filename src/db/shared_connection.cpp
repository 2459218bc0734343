#include "db/shared_connection.h"

#include "db/db.h"
#include "db/settings_memory.h"

namespace vokari::db {

SharedConnection::SharedConnection(Connection connection, LockWaits waits)
    : connection_(std::move(connection)), waits_(waits) {
  // So that a main-thread read that fails early on still has the stored values.
  (void)get_all_settings(connection_);
}

SharedConnection::Hold SharedConnection::lock() {
  std::unique_lock lock(mutex_);
  connection_.wait_for_locks_until(std::nullopt);
  return Hold(std::move(lock), connection_);
}

std::optional<std::string> SharedConnection::last_known_setting(std::string_view key) const {
  const SettingsMemory* memory = connection_.settings_memory();
  if (memory == nullptr) return std::nullopt;
  return memory->recall(key);
}

}  // namespace vokari::db
