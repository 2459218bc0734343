/*
 * Tests XdgLoginItem, which writes or removes an autostart desktop entry for a program path under
 * XDG_CONFIG_HOME, or HOME/.config. For paths the entry cannot start as they are, it uses a link
 * in a given folder. Fixtures and tests point the config folder into a temporary one through
 * ScopedEnv, restoring the variable afterwards. Checks cover exact text, replacement by rename,
 * refusal with a fixed message, when the link appears and goes, and starting the entry through
 * GLib and through systemd's autostart generator.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/xdg_autostart.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vokari {
namespace {

namespace fs = std::filesystem;
using platform::XdgLoginItem;

// Reads the whole file as bytes. A missing file gives an empty string, so the polling launch check
// stays false until the marker is written.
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
  // Saves the prior value, or that there was none, then sets it with overwrite on; nullopt unsets
  // the variable instead.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was unset before, so tests do not leak
  // environment changes.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as the pointer passed in; every caller here passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class XdgLoginItemTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path() / "config" / "autostart"; }
  fs::path entry() const { return folder() / "com.vokari.app.desktop"; }

  test::TempDir dir;
  // Declared after dir, whose path it uses, and before item, so the variable is set while item
  // exists and restored after it is destroyed.
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  // The path read at start; an update renames a new file onto it.
  fs::path installed = dir.path() / "opt" / "vokari";
  // installed is never created; enabling succeeds anyway, so only the path text in Exec matters.
  XdgLoginItem item{installed};
};

TEST_F(XdgLoginItemTest, EnableWritesAnEntryThatStartsTheInstalledPath) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  // Exec holds the quoted path. The other lines are fixed, and each ends with a newline.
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
  // The hard-linked witness keeps the old text, so the entry was replaced by a new file rather
  // than rewritten.
  EXPECT_EQ(read(dir.path() / "witness"), "old entry");
  EXPECT_TRUE(read(entry()).starts_with("[Desktop Entry]\n"));
}

TEST_F(XdgLoginItemTest, DisableRemovesTheEntryAndAMissingEntryIsFine) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  ASSERT_TRUE(item.set_enabled(false).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  // A second disable, with nothing left to remove, still succeeds.
  EXPECT_TRUE(item.set_enabled(false).has_value());
}

TEST_F(XdgLoginItemTest, AFolderThatCannotBeWrittenFailsWithTheDanishText) {
  fs::create_directories(folder().parent_path());
  // A regular file at the autostart folder's path makes both enable and disable fail, with the
  // same fixed message.
  write(folder(), "a file where the folder should be");
  for (bool enabled : {true, false}) {
    auto r = item.set_enabled(enabled);
    ASSERT_FALSE(r.has_value()) << enabled;
    EXPECT_EQ(r.error().message(), "kunne ikke opdatere login-element");
  }
}

// Runs a program to its end; its exit status, and its error output in `said`.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string& said) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  gchar* err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  // Only stderr is captured, because stdout goes to /dev/null. Without a PATH search argv[0] must
  // be a full path, and envp is the child's entire environment.
  if (!g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                    nullptr, nullptr, &err, &status, &error)) {
    said = error->message;
    g_error_free(error);
    return -1;
  }
  said = err != nullptr ? err : "";
  g_free(err);
  // A normal exit yields its code; death by a signal yields -1, as a spawn failure does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr char kAutostartGenerator[] =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// Wherever the user keeps the program, under names from other systems and
// with the shell's own punctuation, the entry starts it at login: as GLib
// reads and launches it, and as systemd's autostart generator turns it into a
// unit that systemd loads.
TEST(XdgLoginItemStart, EveryDesktopStartsTheProgramWhereverItLies) {
  const std::string folders[] = {
      "Mine programmer", R"(Bob's "apps")", "$HOME", "a;b", "#1", "æøå",
      "100%", "100%d", "m\xf8" "de", R"(back\slash)", "tick`",
  };
  // The immediately called lambda lets a failed ASSERT end just this folder's case. Its TempDir
  // and environment are undone on return before the next folder.
  for (const auto& folder : folders) [&] {
    SCOPED_TRACE(folder);
    test::TempDir dir;
    const fs::path config = dir.path() / "config";
    const fs::path started = dir.path() / "started";
    ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    ScopedEnv marker("LOGIN_MARKER", started.string());
    const fs::path program = dir.path() / folder / "vokari";
    fs::create_directories(program.parent_path());
    // The script proves it ran by writing started to the file named in LOGIN_MARKER, which it
    // inherits from this process.
    write(program, "#!/bin/sh\necho started > \"$LOGIN_MARKER\"\n");
    fs::permissions(program, fs::perms::owner_all);
    // A link folder is given so that paths the entry cannot start as they are still get a usable
    // Exec line.
    XdgLoginItem item(program, dir.path() / "data" / "com.vokari.app");
    ASSERT_TRUE(item.set_enabled(true).has_value());
    const fs::path entry = config / "autostart" / "com.vokari.app.desktop";

    // A null result means GLib could not parse the entry as a launchable application.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib refuses the entry:\n" << read(entry);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(info);
    // The launch may return before the script runs, so this polls for the marker's text.
    EXPECT_TRUE(test::eventually([&] { return read(started) == "started\n"; }))
        << "GLib did not start the program";

    const fs::path units = dir.path() / "units";
    fs::create_directories(units);
    std::string said;
    // Generators take three output folders, all the same here. XDG_CONFIG_DIRS names a missing
    // folder, so system-wide autostart entries add no units.
    ASSERT_EQ(run({kAutostartGenerator, units, units, units},
                  {"XDG_CONFIG_HOME=" + config.string(),
                   "XDG_CONFIG_DIRS=" + (dir.path() / "none").string(), "PATH=/usr/bin:/bin"},
                  said),
              0)
        << said;
    const fs::path unit = units / "app-com.vokari.app@autostart.service";
    ASSERT_TRUE(fs::exists(unit)) << "systemd makes no unit of the entry: " << said << "\n"
                                  << read(entry);
    // --man=no stops verify from checking the man pages the unit refers to.
    EXPECT_EQ(run({"/usr/bin/systemd-analyze", "verify", "--man=no", unit}, {"PATH=/usr/bin:/bin"},
                  said),
              0)
        << "systemd refuses the unit: " << said << "\n" << read(unit);
  }();
}

// Where even the link in the data folder would not start, the entry is not
// written and the toggle is told so.
TEST(XdgLoginItemStart, APathNoDesktopStartsIsRefusedWithTheDanishText) {
  test::TempDir dir;
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const fs::path program = dir.path() / "100%" / "vokari";
  // Neither folder yields a usable link: the empty path names none, and the other contains an
  // apostrophe. Both must be refused without writing the entry.
  for (const fs::path& link_folder : {fs::path(), dir.path() / "O'Brien" / "com.vokari.app"}) {
    XdgLoginItem item(program, link_folder);
    auto r = item.set_enabled(true);
    ASSERT_FALSE(r.has_value()) << link_folder;
    EXPECT_EQ(r.error().message(), "kunne ikke opdatere login-element");
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "autostart" / "com.vokari.app.desktop"));
  }
}

TEST(XdgLoginItemStart, TheLinkGoesWithTheEntryOrOnceTheProgramCanBeStartedAsItIs) {
  test::TempDir dir;
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  const fs::path data = dir.path() / "data";
  const fs::path link = data / "vokari";
  const fs::path odd = dir.path() / "100%" / "vokari";
  ASSERT_TRUE(XdgLoginItem(odd, data).set_enabled(true).has_value());
  // odd's program under 100% is started through data/vokari, whose target is the exact path given.
  EXPECT_EQ(fs::read_symlink(link), odd);
  ASSERT_TRUE(XdgLoginItem(odd, data).set_enabled(false).has_value());
  // Disabling removes the link along with the entry. symlink_status is needed because the target
  // never exists, so exists(link) would be false even if the link stayed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  ASSERT_TRUE(XdgLoginItem(odd, data).set_enabled(true).has_value());
  const fs::path plain = dir.path() / "opt" / "vokari";
  // Re-enabling with a plain path removes the link that the previous enable made, and Exec then
  // names the path directly.
  ASSERT_TRUE(XdgLoginItem(plain, data).set_enabled(true).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_NE(read(dir.path() / "config" / "autostart" / "com.vokari.app.desktop")
                .find("Exec=\"" + plain.string() + "\"\n"),
            std::string::npos);
}

TEST(XdgLoginItemPath, FollowsXdgConfigHomeElseHomeConfig) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
    std::string home = "/home/someone";
  };
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  // home defaults, so most cases vary only XDG_CONFIG_HOME.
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
  // A double quote, backtick, dollar or backslash is escaped once for quoting and again for the
  // string value. So a double quote becomes backslash, backslash, quote, and one backslash becomes
  // four. % doubles because it starts a field code. Newline and tab become the two-character
  // escapes \n and \t.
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
