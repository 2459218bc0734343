#pragma once
// A real database file in a temporary folder, with raw SQL helpers that
// bypass the db module so tests can set up and inspect the file directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "support/temp_dir.h"

namespace vokari::test {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  std::filesystem::path folder() const { return dir_.path() / "data"; }
  std::filesystem::path file() const { return folder() / "vokari.sqlite"; }

  // Closes the connection and opens the folder again, as a new start does.
  void reopen() {
    conn_ = db::Connection();
    auto c = db::open_in(folder());
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    conn_ = std::move(*c);
  }

  void exec(const std::string& sql) {
    auto r = conn_.exec_batch(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  int64_t scalar(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    auto v = stmt->integer(0);
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or(-1);
  }

  std::string text(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return "<error>";
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    return stmt->text(0).value_or("<not text>");
  }

  TempDir dir_;
  db::Connection conn_;
};

}  // namespace vokari::test
