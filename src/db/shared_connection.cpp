#include "db/shared_connection.h"

namespace vokari::db {

SharedConnection::SharedConnection(Connection connection, LockWaits waits)
    : connection_(std::move(connection)), waits_(waits) {}

SharedConnection::Hold SharedConnection::lock() {
  std::unique_lock lock(mutex_);
  connection_.wait_for_locks_until(std::nullopt);
  return Hold(std::move(lock), connection_);
}

}  // namespace vokari::db
