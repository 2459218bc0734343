// The restart after an update keeps the claim to be the one running copy:
// another program that waits for the lock does not get it in the moment of
// the exec, and the restarted program holds it from its first instant.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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
#include "support/started_program.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.vokari.test-restart";

StartedProgram start_restarter() { return StartedProgram({RESTARTER, kIdentifier, "2000"}); }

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

  StartedProgram restarter = start_restarter();
  ASSERT_GT(restarter.pid(), 0);
  ASSERT_EQ(restarter.line(), "ready");
  const int mine = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  // Another start waits for the lock; it would have it the instant the
  // restarting program let go.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (::flock(mine, LOCK_EX) == 0) got = true;
  });
  ASSERT_TRUE(eventually([&] { return someone_waits_for(lock_file); }, 30s));

  ASSERT_TRUE(restarter.write_line(""));
  EXPECT_EQ(restarter.line(), "held");
  const std::optional<int> status = restarter.ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // The restarted program has ended: the lock is free for the waiter now.
  waiter.join();
  EXPECT_TRUE(got);
  ::close(mine);
}

}  // namespace
}  // namespace vokari::test
