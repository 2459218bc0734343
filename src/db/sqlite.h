#pragma once
// A thin RAII layer over the SQLite C API. Errors carry SQLite's own message,
// beneath kBusyMessage when another program kept the file locked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vokari::db {

using Value = std::variant<int64_t, double, std::string_view>;

// What a statement answers when another program kept its lock on the file
// for longer than the statement could wait. SQLite's own text is its cause.
inline constexpr char kBusyMessage[] =
    "Databasen er optaget af et andet program. Prøv igen om lidt.";

// How long a statement waits for another connection's lock unless its holder
// says otherwise (see Connection::wait_for_locks_until).
inline constexpr std::chrono::milliseconds kLockWait{5000};

// The pause before try `attempt` (from 0) at another connection's lock: short
// steps first, since most locks are held for a moment only.
std::chrono::milliseconds lock_retry_pause(int attempt);

// The pause between tries of a connection that retries eagerly: a program that
// writes back to back lets go of the lock for microseconds between commits.
inline constexpr std::chrono::microseconds kEagerLockRetry{100};

class SettingsMemory;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are numbered from 1.
  Result<void> bind(int index, const Value& value);
  Result<void> bind_all(std::initializer_list<Value> values);
  // true while a row is available, false once done.
  Result<bool> step();
  // Ready to be bound and stepped again.
  void reset();

  // Column readers; a column of another storage class is an error.
  Result<std::string> text(int column) const;
  Result<int64_t> integer(int column) const;
  Result<double> real(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error column_type_error(int column, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection();
  static Result<Connection> open(const std::filesystem::path& file, int flags);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Runs a script of one or more statements.
  Result<void> exec_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and steps a statement that returns no rows; answers the
  // number of rows it changed.
  Result<int> execute(std::string_view sql, std::initializer_list<Value> params = {});
  // Prepares, binds and steps a statement to its first row, ready for the
  // column readers; none when the query answers no row.
  Result<std::optional<Statement>> first_row(std::string_view sql,
                                             std::initializer_list<Value> params = {});

  int64_t last_insert_rowid() const;

  // How long the following statements wait for another connection's lock on
  // the file: all of them together until `deadline`, or, without one, each
  // up to kLockWait. Also forgets an earlier give-up.
  void wait_for_locks_until(std::optional<Clock::time_point> deadline);
  // Whether a statement since the last wait_for_locks_until stopped waiting
  // for another connection's lock; it then failed and changed nothing.
  bool gave_up_waiting() const;
  // While on, a statement that waits for another connection's lock tries
  // again every kEagerLockRetry instead of after growing pauses: for a write
  // that must catch one of the moments between another program's commits.
  void retry_locks_eagerly(bool eager);
  // Whether the file could be opened for reading only.
  bool read_only() const;

  // Copies the write-ahead log into the file and truncates the log, without
  // waiting for anyone: while another connection reads or writes, it copies
  // what it can and leaves the log as it is. True when the log was truncated.
  bool truncate_log_now();

  // The settings as read and written through this connection (db::get_setting,
  // db::set_setting, db::get_all_settings); nullptr for no connection. Safe
  // to use without holding the connection.
  SettingsMemory* settings_memory() const { return settings_.get(); }

 private:
  struct LockWait;
  Connection(sqlite3* db, std::unique_ptr<LockWait> wait);
  static int on_busy(void* wait, int count);

  sqlite3* db_ = nullptr;
  // Apart from the connection so that SQLite's pointer to it survives a move.
  std::unique_ptr<LockWait> wait_;
  std::unique_ptr<SettingsMemory> settings_;
};

}  // namespace vokari::db
