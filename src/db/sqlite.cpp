/*
 * Wraps SQLite handles so that statements are finalized and connections closed when their owners
 * go. It turns SQLite return codes into Error values and marks busy codes with kBusyMessage. Each
 * Connection registers on_busy as SQLite's busy handler, with a LockWait that the Connection owns.
 * wait_for_locks_until, retry_locks_eagerly and truncate_log_now set fields on that LockWait, and
 * on_busy reads them every time SQLite finds the file locked, to choose how long to sleep or
 * whether to give up. execute and first_row both chain prepare, bind_all and step.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "db/settings_memory.h"

namespace vokari::db {

namespace {

// Masks down to the primary result code, so extended busy codes, whose low byte is SQLITE_BUSY,
// count as busy too.
bool is_busy(int rc) { return (rc & 0xff) == SQLITE_BUSY; }

Error sqlite_error(sqlite3* db, int rc) {
  // With a handle, SQLite's last message for it is the more specific text. Without a handle, only
  // the code's generic text is available.
  Error e(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (is_busy(rc)) return std::move(e).context(kBusyMessage);
  return e;
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

std::chrono::milliseconds lock_retry_pause(int attempt) {
  constexpr std::array<int, 6> kStepsMs = {1, 2, 5, 10, 10, 20};
  // Negative attempts clamp to 0, and attempts past the table repeat its last step. Attempt 3
  // pauses 10 ms, and attempt 9 pauses 20 ms.
  const size_t at =
      std::min<size_t>(static_cast<size_t>(std::max(attempt, 0)), kStepsMs.size() - 1);
  return std::chrono::milliseconds(kStepsMs[at]);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement this object held is finalized before it takes the other's, so none leaks and
    // none is finalized twice.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string_view>(value);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string only has to live until
    // this call returns.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  return {};
}

Result<void> Statement::bind_all(std::initializer_list<Value> values) {
  int index = 1;
  for (const auto& v : values) {
    // Stops at the first failing bind, and parameters bound before it stay bound.
    if (auto r = bind(index++, v); !r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Clearing the bindings as well means that a parameter not bound again reads as NULL rather than
  // as its previous value.
  sqlite3_clear_bindings(stmt_);
}

Error Statement::column_type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error(std::string("Invalid column type ") +
               storage_class_name(sqlite3_column_type(stmt_, column)) + " at index: " +
               std::to_string(column) + ", name: " + (name != nullptr ? name : "") +
               " (expected " + wanted + ")");
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return fail(column_type_error(column, "Text"));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept. A null pointer
  // becomes an empty string.
  return std::string(p != nullptr ? p : "", static_cast<size_t>(n));
}

Result<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return fail(column_type_error(column, "Integer"));
  }
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // Integer values are accepted and converted, so a whole number stored without a fraction still
  // reads as a real.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return fail(column_type_error(column, "Real"));
  }
  return sqlite3_column_double(stmt_, column);
}

// Shared between a Connection and SQLite's busy handler. With a deadline, all statements stop at
// that one time point. Without one, each wait ends kLockWait after since.
struct Connection::LockWait {
  std::optional<Clock::time_point> deadline;
  Clock::time_point since;  // when the current wait began
  bool gave_up = false;
  bool never = false;  // for a step that must not wait at all
  bool eager = false;
};

Connection::Connection() = default;

Connection::Connection(sqlite3* db, std::unique_ptr<LockWait> wait)
    : db_(db), wait_(std::move(wait)), settings_(std::make_unique<SettingsMemory>()) {}

Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here once
    // its message has been taken.
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  // Another reader or writer of the file (a backup, a database browser, the
  // program itself just before an update restart) holds its lock for moments
  // only: wait for it rather than fail.
  auto wait = std::make_unique<LockWait>();
  sqlite3_busy_handler(db, &Connection::on_busy, wait.get());
  return Connection(db, std::move(wait));
}

int Connection::on_busy(void* arg, int count) {
  auto& wait = *static_cast<LockWait*>(arg);
  const auto now = Clock::now();
  // SQLite passes count 0 on the first call of each wait, and that call marks the start of the
  // per-statement limit.
  if (count == 0) wait.since = now;
  if (wait.never) return 0;
  // Example without a deadline: a wait that began at t=0 gives up at the first call at or after
  // t=5000 ms.
  const auto until = wait.deadline ? *wait.deadline : wait.since + kLockWait;
  if (now >= until) {
    // Returning 0 makes the statement fail as busy. gave_up stays set until the next
    // wait_for_locks_until, so patient callers can see it and retry.
    wait.gave_up = true;
    return 0;
  }
  const Clock::duration pause =
      wait.eager ? Clock::duration(kEagerLockRetry) : Clock::duration(lock_retry_pause(count));
  // The sleep never passes the limit. With 3 ms left and a 10 ms step it sleeps 3 ms, and the next
  // call then gives up.
  std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
  return 1;
}

void Connection::wait_for_locks_until(std::optional<Clock::time_point> deadline) {
  if (!wait_) return;
  wait_->deadline = deadline;
  wait_->gave_up = false;
}

bool Connection::gave_up_waiting() const { return wait_ && wait_->gave_up; }

void Connection::retry_locks_eagerly(bool eager) {
  if (wait_) wait_->eager = eager;
}

bool Connection::read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

bool Connection::truncate_log_now() {
  // never makes on_busy refuse at once, so the checkpoint does not block on other connections.
  // never is cleared afterwards, so later statements wait as before.
  if (wait_) wait_->never = true;
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (wait_) wait_->never = false;
  return rc == SQLITE_OK;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      wait_(std::move(other.wait_)),
      settings_(std::move(other.settings_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closes this object's own handle before taking the other's, so no handle is left open.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    wait_ = std::move(other.wait_);
    settings_ = std::move(other.settings_);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void> Connection::exec_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message comes from sqlite3_exec and must be freed with sqlite3_free. It is copied into
    // the Error first.
    Error e(message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    if (is_busy(rc)) return fail(std::move(e).context(kBusyMessage));
    return fail(std::move(e));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_error(db_, rc));
  }
  return Statement(db_, stmt);
}

Result<int> Connection::execute(std::string_view sql, std::initializer_list<Value> params) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  // Steps until SQLITE_DONE, so any rows the statement does return are skipped rather than left
  // pending.
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  // sqlite3_changes counts only the rows changed by the most recent INSERT, UPDATE or DELETE on
  // this connection.
  return sqlite3_changes(db_);
}

Result<std::optional<Statement>> Connection::first_row(std::string_view sql,
                                                       std::initializer_list<Value> params) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(params); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Statement>();
  // The statement moves out still on its first row, and it stays open until the caller drops it.
  return std::optional<Statement>(std::move(*stmt));
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace vokari::db
