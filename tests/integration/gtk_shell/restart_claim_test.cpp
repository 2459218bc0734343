// The restart after an update keeps the claim to be the one running copy:
// another program that waits for the lock does not get it in the moment of
// the exec, and the restarted program holds it from its first instant.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "desktop_env.h"
#include "support/eventually.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.vokari.test-restart";

struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Child start_restarter() {
  Child child;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(RESTARTER, RESTARTER, kIdentifier, "2000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.input = in[1];
  child.output = out[0];
  return child;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        ::read(fd, &c, 1) != 1) {
      return std::nullopt;
    }
    if (c == '\n') return line;
    line += c;
  }
}

// Whether a process holds a lock on `file` that another waits for.
bool someone_waits_for(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ostringstream inode;
  inode << ":" << st.st_ino << " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode.str()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(RestartClaim, TheRestartedProgramHoldsTheClaimThroughTheExec) {
  DesktopEnvironment desktop;
  if (!desktop.problem().empty()) GTEST_SKIP() << desktop.problem();
  const std::filesystem::path lock_file =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / kIdentifier / "instance.lock";

  Child restarter = start_restarter();
  ASSERT_GT(restarter.pid, 0);
  ASSERT_EQ(read_line(restarter.output, 60s), "ready");
  const int mine = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  // Another start waits for the lock; it would have it the instant the
  // restarting program let go.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (::flock(mine, LOCK_EX) == 0) got = true;
  });
  ASSERT_TRUE(eventually([&] { return someone_waits_for(lock_file); }, 30s));

  ASSERT_EQ(::write(restarter.input, "\n", 1), 1);
  EXPECT_EQ(read_line(restarter.output, 60s), "held");
  int status = 0;
  ASSERT_EQ(::waitpid(restarter.pid, &status, 0), restarter.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The restarted program has ended: the lock is free for the waiter now.
  waiter.join();
  EXPECT_TRUE(got);
  ::close(mine);
  ::close(restarter.input);
  ::close(restarter.output);
}

}  // namespace
}  // namespace vokari::test
