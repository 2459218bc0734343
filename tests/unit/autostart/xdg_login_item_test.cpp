#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/xdg_autostart.h"
#include "support/temp_dir.h"

namespace vokari {
namespace {

namespace fs = std::filesystem;
using platform::XdgLoginItem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class XdgLoginItemTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path() / "config" / "autostart"; }
  fs::path entry() const { return folder() / "com.vokari.app.desktop"; }

  test::TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  // The path read at start; an update renames a new file onto it.
  fs::path installed = dir.path() / "opt" / "vokari";
  XdgLoginItem item{installed};
};

TEST_F(XdgLoginItemTest, EnableWritesAnEntryThatStartsTheInstalledPath) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  EXPECT_EQ(read(entry()), "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Vokari\n"
                           "Exec=\"" + installed.string() + "\"\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
  // Only the entry: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(XdgLoginItemTest, EnableReplacesAnOldEntryByRenameNotInPlace) {
  fs::create_directories(folder());
  write(entry(), "old entry");
  // A second name for the old file keeps its content only when the entry is
  // replaced as a whole; a rewrite in place would change both.
  fs::create_hard_link(entry(), dir.path() / "witness");
  ASSERT_TRUE(item.set_enabled(true).has_value());
  EXPECT_EQ(read(dir.path() / "witness"), "old entry");
  EXPECT_TRUE(read(entry()).starts_with("[Desktop Entry]\n"));
}

TEST_F(XdgLoginItemTest, DisableRemovesTheEntryAndAMissingEntryIsFine) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  ASSERT_TRUE(item.set_enabled(false).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(item.set_enabled(false).has_value());
}

TEST_F(XdgLoginItemTest, AFolderThatCannotBeWrittenFailsWithTheDanishText) {
  fs::create_directories(folder().parent_path());
  write(folder(), "a file where the folder should be");
  for (bool enabled : {true, false}) {
    auto r = item.set_enabled(enabled);
    ASSERT_FALSE(r.has_value()) << enabled;
    EXPECT_EQ(r.error().message(), "kunne ikke opdatere login-element");
  }
}

TEST(XdgLoginItemPath, FollowsXdgConfigHomeElseHomeConfig) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
    std::string home = "/home/someone";
  };
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  const Case cases[] = {
      {"/x/cfg", "/x/cfg/autostart/com.vokari.app.desktop"},
      {std::nullopt, "/home/someone/.config/autostart/com.vokari.app.desktop"},
      {"", "/home/someone/.config/autostart/com.vokari.app.desktop"},
      {"relative/cfg", "/home/someone/.config/autostart/com.vokari.app.desktop"},
      // A relative HOME would put the entry below the working folder.
      {std::nullopt,
       std::string(account->pw_dir) + "/.config/autostart/com.vokari.app.desktop",
       "relative/home"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    auto path = XdgLoginItem::entry_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), c.expected) << c.xdg.value_or("<unset>") << " " << c.home;
  }
}

TEST(XdgLoginItemExec, QuotesAndEscapesAsDesktopEntriesNeed) {
  struct Case {
    std::string path, exec;
  };
  const Case cases[] = {
      {"/usr/bin/vokari", R"("/usr/bin/vokari")"},
      {"/opt/my apps/vokari", R"("/opt/my apps/vokari")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/v", R"("/100%%/v")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgLoginItem::quote_exec_arg(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace vokari
