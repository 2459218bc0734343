#pragma once
// The one connection and the lock that every thread takes to use it.
//
// Another program (a second copy of this one, a database browser, a backup)
// may hold the file's write lock for seconds. The main thread must not wait
// for it: a brief hold waits for this lock and for the file's together at
// most LockWaits::brief and then fails. Work off the main thread tries again
// and again, up to LockWaits::patient, but never holds this lock while it
// waits for the file's: reads, which in write-ahead logging need no file
// lock, then never wait behind a writer that does.

#include <algorithm>
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "db/sqlite.h"

namespace vokari::db {

struct LockWaits {
  // Everything a hold on the main thread may wait, for this lock and the file's.
  std::chrono::milliseconds brief{200};
  // How long work off the main thread keeps trying while the file is locked.
  std::chrono::milliseconds patient{kLockWait};
};

namespace detail {
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

class SharedConnection {
 public:
  using Clock = Connection::Clock;

  explicit SharedConnection(Connection connection, LockWaits waits = {});

  class Hold {
   public:
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

   private:
    friend class SharedConnection;
    Hold(std::unique_lock<std::timed_mutex> lock, Connection& connection)
        : lock_(std::move(lock)), connection_(&connection) {}
    std::unique_lock<std::timed_mutex> lock_;
    Connection* connection_;
  };

  // Waits for the lock as long as it takes; each statement then waits up to
  // kLockWait for the file's. For the start, before the main loop runs.
  Hold lock();

  // For the main thread: runs `work` with the connection, waiting at most the
  // brief wait in all. Answers what `work` answers, as a Result, or
  // kBusyMessage when this lock did not come in time; a statement that found
  // the file locked until then fails with kBusyMessage too.
  template <class Work>
  auto briefly(Work&& work) ->
      typename detail::AsResult<std::invoke_result_t<Work&, Connection&>>::type;

  // Off the main thread: runs `work` with the connection. When one of its
  // statements found the file locked, this lock is let go, and after a pause
  // `work` runs again from the start, until the patient wait has passed; then
  // its last answer stands. So `work` must be safe to run again after a
  // statement failed: at most one write, or writes that may repeat.
  template <class Work>
  auto patiently(Work&& work) -> std::invoke_result_t<Work&, Connection&>;

  // A setting as this program last read or wrote it (none for a missing row
  // or one never seen), without the lock: for a reader on the main thread
  // whose brief hold failed. Every setting is read once, when this is built.
  std::optional<std::string> last_known_setting(std::string_view key) const;

 private:
  std::timed_mutex mutex_;
  Connection connection_;
  LockWaits waits_;
};

template <class Work>
auto SharedConnection::briefly(Work&& work) ->
    typename detail::AsResult<std::invoke_result_t<Work&, Connection&>>::type {
  using Answer = std::invoke_result_t<Work&, Connection&>;
  using Out = typename detail::AsResult<Answer>::type;
  const auto deadline = Clock::now() + waits_.brief;
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return std::unexpected(Error(kBusyMessage));
  connection_.wait_for_locks_until(deadline);
  if constexpr (std::is_void_v<Answer>) {
    work(connection_);
    return Out();
  } else {
    return Out(work(connection_));
  }
}

template <class Work>
auto SharedConnection::patiently(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
  using Answer = std::invoke_result_t<Work&, Connection&>;
  const auto give_up = Clock::now() + waits_.patient;
  for (int attempt = 0;; ++attempt) {
    {
      std::unique_lock lock(mutex_);
      // No statement waits for the file's lock while this one is held.
      connection_.wait_for_locks_until(Clock::now());
      if constexpr (std::is_void_v<Answer>) {
        work(connection_);
        if (!connection_.gave_up_waiting() || Clock::now() >= give_up) return;
      } else {
        Answer answer = work(connection_);
        if (!connection_.gave_up_waiting() || Clock::now() >= give_up) return answer;
      }
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(lock_retry_pause(attempt), give_up - Clock::now()));
  }
}

}  // namespace vokari::db
