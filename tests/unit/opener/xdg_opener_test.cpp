#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/xdg_opener.h"
#include "support/temp_dir.h"

namespace vokari {
namespace {

namespace fs = std::filesystem;
using platform::XdgOpener;
using namespace std::chrono_literals;

// Stand-in programs in a private PATH; each writes its name and arguments,
// one a line, to a log file once it runs.
class XdgOpenerTest : public ::testing::Test {
 protected:
  // PATH holds only the private bin, so nothing outside it can be started.
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    fs::create_directories(bin());
    ::setenv("PATH", bin().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  fs::path bin() const { return dir.path() / "bin"; }
  fs::path log() const { return dir.path() / "log"; }

  void program(const std::string& name, bool executable = true) {
    const fs::path p = bin() / name;
    std::ofstream out(p);
    out << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
        << "{ echo " << name << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
        << log().string() << ".tmp' && mv '" << log().string() << ".tmp' '" << log().string()
        << "'\n";
    out.close();
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
  }

  // The lines the started program wrote, once it has run.
  std::optional<std::vector<std::string>> logged() {
    // Polls up to 500 times 10 ms, about 5 s, since the program runs on its own.
    for (int i = 0; i < 500 && !fs::exists(log()); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(log())) return std::nullopt;
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  test::TempDir dir;
  std::string old_path_;
  XdgOpener opener;
};

// Children of this process that are not yet reaped, zombies included.
std::string children() {
  std::string all;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

TEST_F(XdgOpenerTest, TargetIsOneArgumentNoShellReadsIt) {
  program("xdg-open");
  // If a shell read this target, the command substitution would create the "pwned" file.
  const std::string target =
      "https://example.test/a b?x=1&y=$(touch " + (dir.path() / "pwned").string() + ");`id` 'q'";
  ASSERT_TRUE(opener.open(target).has_value());
  auto lines = logged();
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"xdg-open", target}));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST_F(XdgOpenerTest, StartedProgramsAreReaped) {
  program("xdg-open");
  ASSERT_TRUE(opener.open("https://example.test").has_value());
  ASSERT_TRUE(logged().has_value());
  std::string left;
  for (int i = 0; i < 500; ++i) {
    left = children();
    if (left.find_first_not_of(' ') == std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left.find_first_not_of(' '), std::string::npos) << "children left: " << left;
}

// The bin directory is empty, so opening fails.
TEST_F(XdgOpenerTest, MissingXdgOpenFails) { EXPECT_FALSE(opener.open("https://x.test").has_value()); }

TEST_F(XdgOpenerTest, SoundSettingsStartTheFirstInstalledProgram) {
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> not_executable;
    std::optional<std::vector<std::string>> started;
  };
  // Earlier entries in the opener's order win over later ones, one started with an extra argument;
  // a non-executable earlier entry is skipped; with nothing executable, opening fails and nothing
  // runs.
  const Case cases[] = {
      {{"pavucontrol", "gnome-control-center"}, {}, {{"gnome-control-center", "sound"}}},
      {{"pavucontrol", "mate-volume-control"}, {}, {{"pavucontrol"}}},
      {{"pavucontrol"}, {"gnome-control-center"}, {{"pavucontrol"}}},
      {{}, {"pavucontrol"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh bin and no log for each case, so an earlier case's output is not read.
    fs::remove_all(bin());
    fs::create_directories(bin());
    fs::remove(log());
    for (const auto& p : c.installed) program(p);
    for (const auto& p : c.not_executable) program(p, false);
    auto r = opener.open_sound_settings();
    ASSERT_EQ(r.has_value(), c.started.has_value());
    if (c.started) {
      EXPECT_EQ(logged(), c.started);
    }
  }
}

TEST_F(XdgOpenerTest, AccessibilitySettingsStartTheFirstInstalledProgram) {
  program("xfce4-accessibility-settings");
  ASSERT_TRUE(opener.open_accessibility_settings().has_value());
  EXPECT_EQ(logged(), (std::optional<std::vector<std::string>>{{"xfce4-accessibility-settings"}}));
  fs::remove_all(bin());
  EXPECT_FALSE(opener.open_accessibility_settings().has_value());
}

}  // namespace
}  // namespace vokari
