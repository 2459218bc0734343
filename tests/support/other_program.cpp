#include "support/other_program.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <stdexcept>
#include <string>

namespace vokari::test {

OtherProgram::OtherProgram(const std::filesystem::path& file) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    throw std::runtime_error("open " + file.string() + ": " + sqlite3_errmsg(db_));
  }
  // Its own statements wait a little for the program's short writes.
  sqlite3_busy_timeout(db_, 2000);
}

OtherProgram::~OtherProgram() {
  release();
  sqlite3_close(db_);
}

void OtherProgram::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  }
  sqlite3_free(message);
}

void OtherProgram::start(const char* begin, std::chrono::milliseconds hold) {
  wait_released();
  exec(begin);
  release_ = false;
  holder_ = std::thread([this, hold] {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, hold, [this] { return release_; });
    }
    exec("COMMIT");
  });
}

void OtherProgram::hold_write_lock(std::chrono::milliseconds hold) {
  start("BEGIN IMMEDIATE;", hold);
}

void OtherProgram::hold_snapshot(std::chrono::milliseconds hold) {
  start(
      "BEGIN; SELECT COUNT(*) FROM history; SELECT COUNT(*) FROM usage; "
      "SELECT COUNT(*) FROM settings;",
      hold);
}

void OtherProgram::keep_writing(std::chrono::microseconds hold) {
  wait_released();
  exec("CREATE TABLE IF NOT EXISTS other_program (n INTEGER)");
  // Such a program retries at once while the lock is taken, so it has the
  // lock again a moment after anyone else's commit.
  sqlite3_busy_handler(
      db_,
      [](void* self, int count) {
        auto& since = static_cast<OtherProgram*>(self)->busy_since_;
        if (count == 0) since = std::chrono::steady_clock::now();
        std::this_thread::yield();
        return std::chrono::steady_clock::now() - since < std::chrono::seconds(2) ? 1 : 0;
      },
      this);
  release_ = false;
  holder_ = std::thread([this, hold] {
    std::minstd_rand random(12345);
    std::uniform_int_distribution<int> pause(0, 400);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (release_) break;
      }
      if (hold.count() > 0) {
        exec("BEGIN IMMEDIATE; INSERT INTO other_program (n) VALUES (1)");
        std::this_thread::sleep_for(hold);
        exec("COMMIT");
      } else {
        exec("INSERT INTO other_program (n) VALUES (1)");
      }
      ++written_;
      // Irregular pauses, so that its writes fall at every point of another's;
      // writes that hold the lock follow each other back to back.
      if (hold.count() == 0) std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    sqlite3_busy_timeout(db_, 2000);
  });
}

void OtherProgram::release() {
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  wake_.notify_all();
  wait_released();
}

void OtherProgram::wait_released() {
  if (holder_.joinable()) holder_.join();
}

}  // namespace vokari::test
