#pragma once
// A thin RAII layer over the SQLite C API. Errors carry SQLite's own message.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vokari::db {

using Value = std::variant<int64_t, double, std::string_view>;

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
  Connection() = default;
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

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace vokari::db
