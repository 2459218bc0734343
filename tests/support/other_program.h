#pragma once
// Another program with a connection to the same database file, as a second
// copy of the program, a database browser or a backup has: it takes the
// file's write lock or keeps a read open, and lets go after a while.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

struct sqlite3;

namespace vokari::test {

class OtherProgram {
 public:
  explicit OtherProgram(const std::filesystem::path& file);
  // Lets go of what it still holds.
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Holds the write lock from now on (BEGIN IMMEDIATE) and commits after
  // `hold`, or at release().
  void hold_write_lock(std::chrono::milliseconds hold);
  // Reads every table and keeps that snapshot open for `hold`, or until
  // release().
  void hold_snapshot(std::chrono::milliseconds hold);
  // Writes and commits a row of a table of its own, again and again, until
  // release(): its write lock comes and goes all the time. Each write holds
  // the lock for `hold` before it commits, and then the next one begins.
  void keep_writing(std::chrono::microseconds hold = {});
  // Rows keep_writing() has committed so far.
  int64_t rows_written() const { return written_.load(); }
  // Lets go now and waits until it has.
  void release();
  // Waits until the lock or snapshot is let go.
  void wait_released();

 private:
  void start(const char* begin, std::chrono::milliseconds hold);
  void exec(const char* sql);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool release_ = false;
  std::atomic<int64_t> written_{0};
  std::chrono::steady_clock::time_point busy_since_;
  std::thread holder_;
};

}  // namespace vokari::test
