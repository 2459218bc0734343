// Starts of separate processes while the running copy hangs: it holds its
// claim but is stopped (SIGSTOP), so nothing answers on its socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.vokari.test-hung";

// One run of instance_starter, with its standard input and output on pipes.
class Start {
 public:
  Start(const std::filesystem::path& runtime, std::chrono::milliseconds patience) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const std::string wait = std::to_string(patience.count());
      ::execl(STARTER, STARTER, kIdentifier, wait.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Start() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;
  Start(Start&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        input_(std::exchange(other.input_, -1)),
        output_(std::exchange(other.output_, -1)) {}

  pid_t pid() const { return pid_; }

  // The next line it writes, without its line feed; none if it does not come in time.
  std::optional<std::string> line(std::chrono::milliseconds limit = 60s) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{output_, POLLIN, 0};
      char c = 0;
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
          ::read(output_, &c, 1) != 1) {
        return std::nullopt;
      }
      if (c == '\n') return text;
      text += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Clicks on the launcher while the running copy hangs: one start goes on
// beside it, and the others hand over to that one, which shows itself for
// each of them.
TEST(HungCopy, OfTheStartsThatWaitOnAHungCopyOnlyOneGoesOn) {
  TempDir runtime;
  Start hung(runtime.path(), 20s);
  ASSERT_EQ(hung.line(), "held");
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);

  constexpr int kStarts = 3;
  std::vector<Start> starts;
  for (int i = 0; i < kStarts; ++i) starts.emplace_back(runtime.path(), 3s);
  std::vector<std::string> outcomes;
  Start* going_on = nullptr;
  for (Start& start : starts) {
    outcomes.push_back(start.line().value_or("(nothing)"));
    if (outcomes.back() == "unclaimed") going_on = &start;
  }
  std::vector<std::string> sorted = outcomes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"handed-over", "handed-over", "unclaimed"}));
  ASSERT_NE(going_on, nullptr);
  for (int shown = 0; shown < kStarts - 1; ++shown) EXPECT_EQ(going_on->line(), "shown");

  // A start after them reaches the one that went on, not the hung copy.
  Start later(runtime.path(), 20s);
  EXPECT_EQ(later.line(), "handed-over");
  EXPECT_EQ(going_on->line(), "shown");
}

}  // namespace
}  // namespace vokari::test
