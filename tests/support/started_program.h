#pragma once
// A program a test starts, with its standard input and output on pipes: the
// test writes lines to it and reads the lines it writes. At the end it is
// continued, should it be stopped, and killed, unless it has ended.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokari::test {

class StartedProgram {
 public:
  // `env` entries ("NAME=value") are set for it on top of this process's.
  explicit StartedProgram(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~StartedProgram();
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }

  // The next line it writes, without its line feed; none if it does not come
  // in time or the program ended first.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Everything it writes from now until it ends (or `limit` runs out), line by line.
  std::vector<std::string> rest(std::chrono::milliseconds limit = std::chrono::seconds(60));

  bool write_line(std::string_view text);
  void close_input();

  // Its wait status once it has ended; none if it does not end in time.
  std::optional<int> ended(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> status_;
};

}  // namespace vokari::test
