// A running copy that hung (SIGSTOP) while a start went on beside it, and
// then goes on (SIGCONT): one copy remains, takes the keys, and is the one
// later starts reach. Separate processes, each with the real desktop and
// key monitor, on a private X server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_env.h"
#include "support/eventually.h"
#include "support/started_program.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.vokari.test-back";
// The push-to-talk key of "right_option".
constexpr const char* kPress = "press 108";
constexpr const char* kRelease = "release 108";

StartedProgram copy(std::chrono::milliseconds patience) {
  return StartedProgram({COPY, kIdentifier, std::to_string(patience.count())});
}

// A copy that runs: its claim's outcome, then its key monitor.
StartedProgram running_copy(std::chrono::milliseconds patience, const char* outcome) {
  StartedProgram started = copy(patience);
  EXPECT_EQ(started.line(), outcome);
  EXPECT_EQ(started.line(), "ready");
  return started;
}

void press_and_release_key() {
  EXPECT_EQ(std::system("xdotool keydown 108 keyup 108"), 0);
}

// The process that holds the lock on `file`, or none.
std::optional<pid_t> holder_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  std::ostringstream inode;
  inode << ":" << st.st_ino << " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos ||
        line.find(inode.str()) == std::string::npos) {
      continue;
    }
    std::istringstream fields(line);
    std::string number, kind, advisory, mode;
    pid_t pid = 0;
    if (fields >> number >> kind >> advisory >> mode >> pid) return pid;
  }
  return std::nullopt;
}

class HungCopyBack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop_.problem().empty()) GTEST_SKIP() << desktop_.problem();
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  }

  std::filesystem::path lock_file() const {
    return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / kIdentifier / "instance.lock";
  }

  DesktopEnvironment desktop_;
};

// The copy the user went on with keeps the keys; the one that comes back
// takes no press, neither one queued while it was stopped nor a later one,
// lets the take it had under way end (its releases still reach it), and then
// ends. The one that went on holds the claim from then on.
TEST_F(HungCopyBack, TheCopyThatWentOnKeepsTheKeysAndTheOneThatHungLeavesAfterItsTake) {
  StartedProgram hung = running_copy(20s, "held");
  ASSERT_TRUE(hung.write_line("busy"));
  ASSERT_EQ(hung.line(), "busy");
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);

  StartedProgram beside = running_copy(1s, "unclaimed");
  press_and_release_key();
  EXPECT_EQ(beside.line(), kPress);
  EXPECT_EQ(beside.line(), kRelease);

  ASSERT_EQ(::kill(hung.pid(), SIGCONT), 0);
  press_and_release_key();
  EXPECT_EQ(beside.line(), kPress);
  EXPECT_EQ(beside.line(), kRelease);
  EXPECT_EQ(hung.line(), kRelease);
  EXPECT_EQ(hung.line(), kRelease);

  // A start meanwhile reaches the copy that went on.
  StartedProgram start = copy(20s);
  EXPECT_EQ(start.line(), "handed-over");
  EXPECT_EQ(beside.line(), "shown");
  EXPECT_FALSE(hung.ended(0ms)) << "ended with its take under way";

  ASSERT_TRUE(hung.write_line("idle"));
  const std::optional<int> status = hung.ended();
  ASSERT_TRUE(status.has_value()) << "the copy that came back is still running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(hung.rest(), std::vector<std::string>{});

  EXPECT_TRUE(eventually([&] { return holder_of(lock_file()) == beside.pid(); }, 30s));
  StartedProgram later = copy(20s);
  EXPECT_EQ(later.line(), "handed-over");
  EXPECT_EQ(beside.line(), "shown");
}

// The copy that went on ends while the other is still stopped: that one,
// going on, is the one running copy again; later starts reach it at once and
// it takes the keys.
TEST_F(HungCopyBack, AfterTheCopyThatWentOnHasEndedTheOneThatHungIsReachedAgain) {
  StartedProgram hung = running_copy(20s, "held");
  ASSERT_EQ(::kill(hung.pid(), SIGSTOP), 0);
  StartedProgram beside = running_copy(1s, "unclaimed");
  beside.close_input();
  const std::optional<int> status = beside.ended();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  ASSERT_EQ(::kill(hung.pid(), SIGCONT), 0);
  StartedProgram later = copy(20s);
  EXPECT_EQ(later.line(), "handed-over");
  EXPECT_EQ(hung.line(), "shown");
  press_and_release_key();
  EXPECT_EQ(hung.line(), kPress);
  EXPECT_EQ(hung.line(), kRelease);
}

}  // namespace
}  // namespace vokari::test
