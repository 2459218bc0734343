/*
 * Exercises two desktop entries written for a program: XdgLoginItem's autostart entry under the
 * XDG config folder, and XdgMenuEntry's application-menu entry with hicolor icons under the XDG
 * data folder. Both are built from an EntryProgram that names the executable and, optionally, a
 * folder for a link to it. Fixtures point XDG_CONFIG_HOME or XDG_DATA_HOME into a fresh temporary
 * folder through ScopedEnv, declared after that folder and before the object under test. The tests
 * check exact file text, replacement by rename, refusal messages, and real starts through GLib,
 * desktop-file-validate and systemd's autostart generator.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_menu_entry.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vokari {
namespace {

namespace fs = std::filesystem;
using platform::EntryProgram;
using platform::MenuEntryDetails;
using platform::XdgLoginItem;
using platform::XdgMenuEntry;

// Reads the whole file as bytes. A missing file gives an empty string, so the polling check after
// a launch stays false until the marker exists.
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

// The Exec line of an entry.
std::string exec_line(const fs::path& entry) {
  // Returns the first line starting with Exec=. The fallback names the file, so two entries that
  // both lack the line still compare unequal.
  std::istringstream lines(read(entry));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) return line;
  }
  return "<no Exec line in " + entry.string() + ">";
}

// icons pairs each pixel size with the exact bytes install must write for it; the menu test reads
// them back from the matching size folders.
MenuEntryDetails details() {
  return {.identifier = "com.vokari.app",
          .name = "Vokari",
          .comment = "Vokari — native AI-stemmeassistent (push-to-talk diktering)",
          .icons = {{16, "a drawing at 16"}, {256, "a drawing at 256"}}};
}

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  // Remembers the prior value, or that there was none, before changing it. A nullopt value unsets
  // the variable, and setenv's last argument 1 overwrites an existing one.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the remembered value, or unsets the variable if it was unset before, so each test
  // leaves the environment as it found it.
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
  // Declared after dir, whose path it uses, and before item. Members are built in declaration
  // order and torn down in reverse, so the variable is set before item exists and restored after
  // it is gone.
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  // The path read at start; an update renames a new file onto it.
  fs::path installed = dir.path() / "opt" / "vokari";
  // installed is never created on disk; enabling still succeeds, so only the text naming the path
  // matters here.
  XdgLoginItem item{EntryProgram(installed)};
};

TEST_F(XdgLoginItemTest, EnableWritesAnEntryThatStartsTheInstalledPath) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  // The Exec value is the path in double quotes. Every other field is a fixed line, each ending in
  // a newline, the last included.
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
  // The witness still holds the old bytes, so the old file was unlinked and a new one put in its
  // place.
  EXPECT_EQ(read(dir.path() / "witness"), "old entry");
  EXPECT_TRUE(read(entry()).starts_with("[Desktop Entry]\n"));
}

TEST_F(XdgLoginItemTest, DisableRemovesTheEntryAndAMissingEntryIsFine) {
  ASSERT_TRUE(item.set_enabled(true).has_value());
  ASSERT_TRUE(item.set_enabled(false).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  // Disabling again when no entry exists still succeeds.
  EXPECT_TRUE(item.set_enabled(false).has_value());
}

TEST_F(XdgLoginItemTest, AFolderThatCannotBeWrittenFailsWithTheDanishText) {
  fs::create_directories(folder().parent_path());
  // A regular file where the autostart folder belongs makes both enabling and disabling fail, each
  // with the same fixed message.
  write(folder(), "a file where the folder should be");
  for (bool enabled : {true, false}) {
    auto r = item.set_enabled(enabled);
    ASSERT_FALSE(r.has_value()) << enabled;
    EXPECT_EQ(r.error().message(), "kunne ikke opdatere login-element");
  }
}

class XdgMenuEntryTest : public ::testing::Test {
 protected:
  fs::path share() const { return dir.path() / "share"; }
  fs::path entry() const { return share() / "applications" / "com.vokari.app.desktop"; }
  fs::path theme() const { return share() / "icons" / "hicolor"; }
  // Icons go to hicolor/NxN/apps under the identifier's name: size 16 gives the folder 16x16.
  fs::path icon(int size) const {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return theme() / folder / "apps" / "com.vokari.app.png";
  }

  test::TempDir dir;
  // Declared after dir, which share() reads, so the variable names the temporary share folder
  // before menu is built.
  ScopedEnv data{"XDG_DATA_HOME", share().string()};
  fs::path installed = dir.path() / "opt" / "vokari";
  XdgMenuEntry menu{EntryProgram(installed), details()};
};

TEST_F(XdgMenuEntryTest, InstallWritesTheEntryAndItsIconIntoTheUsersFolders) {
  ASSERT_TRUE(menu.install().has_value());
  // TryExec takes the bare path while Exec quotes it. Icon holds the identifier, not a file path,
  // so the theme's size folders supply the picture.
  EXPECT_EQ(read(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vokari\n"
            "Comment=Vokari — native AI-stemmeassistent (push-to-talk diktering)\n"
            "Icon=com.vokari.app\n"
            "TryExec=" + installed.string() + "\n"
            "Exec=\"" + installed.string() + "\"\n"
            "Terminal=false\n"
            "Categories=Utility;Accessibility;\n");
  EXPECT_EQ(read(icon(16)), "a drawing at 16");
  EXPECT_EQ(read(icon(256)), "a drawing at 256");
  // Only the files: no temporary one is left beside them.
  for (const fs::path& file : {entry(), icon(16), icon(256)}) {
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1)
        << file.parent_path();
  }
}

// It is made at every start: what is right stays untouched, what differs is
// replaced whole, and the theme's folder is marked changed only then.
TEST_F(XdgMenuEntryTest, WhatIsRightStaysAsItIsAndWhatDiffersIsReplaced) {
  ASSERT_TRUE(menu.install().has_value());
  // Backdating the theme folder by a whole day makes any later change to its time detectable, even
  // with coarse timestamps.
  const auto long_ago = fs::last_write_time(theme()) - std::chrono::hours(24);
  fs::last_write_time(theme(), long_ago);
  // A second name for each file counts its links only while it is not replaced.
  fs::create_hard_link(entry(), dir.path() / "entry witness");
  fs::create_hard_link(icon(16), dir.path() / "icon witness");
  ASSERT_TRUE(menu.install().has_value());
  // A link count still at 2 shows that no new file was renamed over either path. With the folder
  // time unchanged, this shows install left right files alone.
  EXPECT_EQ(fs::hard_link_count(entry()), 2u);
  EXPECT_EQ(fs::hard_link_count(icon(16)), 2u);
  EXPECT_EQ(fs::last_write_time(theme()), long_ago);

  const std::string right_entry = read(entry());
  // Removing before writing gives each path a fresh file with a single link, so the witnesses keep
  // the installed bytes.
  fs::remove(entry());
  // An entry whose Exec names another place differs from the right one, so install must replace it
  // whole.
  write(entry(), "[Desktop Entry]\nType=Application\nName=Vokari\nExec=/old/place/vokari\n");
  fs::remove(icon(16));
  write(icon(16), "an older drawing");
  ASSERT_TRUE(menu.install().has_value());
  EXPECT_EQ(read(entry()), right_entry);
  EXPECT_EQ(read(icon(16)), "a drawing at 16");
  // Only this install, which had files to replace, moved the theme folder's time forward.
  EXPECT_GT(fs::last_write_time(theme()), long_ago);
}

TEST_F(XdgMenuEntryTest, AFolderThatCannotBeWrittenFailsWithTheDanishText) {
  // Each pass blocks one of the two folders install writes into with a regular file.
  for (const fs::path& blocked : {share() / "applications", share() / "icons"}) {
    SCOPED_TRACE(blocked);
    // remove_all clears the previous pass's blocking file, so each pass has exactly one obstacle.
    fs::remove_all(share());
    fs::create_directories(share());
    write(blocked, "a file where the folder should be");
    auto r = menu.install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "kunne ikke lægge Vokari i programmenuen");
    // chain() must mention the blocked path, while message() stays the same fixed text for either
    // folder.
    EXPECT_NE(r.error().chain().find(blocked.string()), std::string::npos) << r.error().chain();
  }
}

// Runs a program to its end; its exit status, and its output in `said`.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string& said) {
  // g_spawn_sync takes null-terminated arrays of char*. The pointers borrow from argv and env,
  // which outlive the call.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  // G_SPAWN_DEFAULT does not search PATH, so argv[0] must be a full path. envp becomes the child's
  // whole environment.
  if (!g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    &err, &status, &error)) {
    said = error->message;
    g_error_free(error);
    return -1;
  }
  // Output is all of stdout followed by all of stderr, not interleaved; either may be null.
  said = std::string(out != nullptr ? out : "") + (err != nullptr ? err : "");
  g_free(out);
  g_free(err);
  // status is a wait status: a normal exit gives its code, while death by a signal gives -1, the
  // same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixed location of systemd's user generator that turns autostart entries into units. The start
// test runs it directly.
constexpr char kAutostartGenerator[] =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// Wherever the user keeps the program, under names from other systems and
// with the shell's own punctuation, the login item starts it at login, as
// GLib reads and launches it and as systemd's autostart generator turns it
// into a unit that systemd loads; and the application menu's entry, which
// desktop-file-validate passes, starts it by the same path.
TEST(XdgLoginItemStart, EveryDesktopStartsTheProgramWhereverItLies) {
  // Folder names with spaces, quotes, shell characters, a semicolon, a hash, non-ASCII letters,
  // percent signs, a backslash, a backtick and a raw byte.
  const std::string folders[] = {
      "Mine programmer", R"(Bob's "apps")", "$HOME", "a;b", "#1", "æøå",
      "100%", "100%d", "m\xf8" "de", R"(back\slash)", "tick`",
  };
  // Calling the lambda at once lets an ASSERT end only this folder's case while the loop goes on.
  // Each ScopedEnv and the TempDir are undone as it returns.
  for (const auto& folder : folders) [&] {
    SCOPED_TRACE(folder);
    test::TempDir dir;
    const fs::path config = dir.path() / "config";
    const fs::path started = dir.path() / "started";
    ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    ScopedEnv marker("LOGIN_MARKER", started.string());
    const fs::path program = dir.path() / folder / "vokari";
    fs::create_directories(program.parent_path());
    // The script only writes started into the file named by LOGIN_MARKER, which reaches it through
    // the inherited environment; that file proves the program ran.
    write(program, "#!/bin/sh\necho started > \"$LOGIN_MARKER\"\n");
    // owner_all replaces the mode with read, write and execute for the owner only.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path share = dir.path() / "share";
    ScopedEnv data_home("XDG_DATA_HOME", share.string());
    // The link folder lies under XDG_DATA_HOME, and both entries are built from this one
    // EntryProgram.
    const EntryProgram started_by(program, share / "com.vokari.app");
    XdgLoginItem item(started_by);
    ASSERT_TRUE(item.set_enabled(true).has_value());
    const fs::path entry = config / "autostart" / "com.vokari.app.desktop";
    ASSERT_TRUE(XdgMenuEntry(started_by, details()).install().has_value());
    const fs::path menu_entry = share / "applications" / "com.vokari.app.desktop";
    // Both entries must start the program by the same Exec line, whether it names the path or the
    // link.
    EXPECT_EQ(exec_line(menu_entry), exec_line(entry));

    for (const fs::path& launched : {entry, menu_entry}) {
      SCOPED_TRACE(launched);
      // Removing the marker first keeps the first launch's file from satisfying the second check.
      fs::remove(started);
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(launched.c_str());
      ASSERT_NE(info, nullptr) << "GLib refuses the entry:\n" << read(launched);
      GError* error = nullptr;
      EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
          << (error != nullptr ? error->message : "");
      g_clear_error(&error);
      g_object_unref(info);
      // The launch can return before the script has run, so the check polls until the marker holds
      // the text.
      EXPECT_TRUE(test::eventually([&] { return read(started) == "started\n"; }))
          << "GLib did not start the program";
    }
    std::string said;
    EXPECT_EQ(run({"/usr/bin/desktop-file-validate", menu_entry}, {"PATH=/usr/bin:/bin"}, said), 0)
        << said;
    // Empty output means the validator printed no warnings either, not just that it exited with 0.
    EXPECT_EQ(said, "") << read(menu_entry);

    const fs::path units = dir.path() / "units";
    fs::create_directories(units);
    // A generator takes three output folders; all three are the same here. XDG_CONFIG_DIRS names a
    // folder that does not exist, so only this test's autostart folder is read.
    ASSERT_EQ(run({kAutostartGenerator, units, units, units},
                  {"XDG_CONFIG_HOME=" + config.string(),
                   "XDG_CONFIG_DIRS=" + (dir.path() / "none").string(), "PATH=/usr/bin:/bin"},
                  said),
              0)
        << said;
    // The unit's name is the entry's file stem between app- and @autostart.service.
    const fs::path unit = units / "app-com.vokari.app@autostart.service";
    ASSERT_TRUE(fs::exists(unit)) << "systemd makes no unit of the entry: " << said << "\n"
                                  << read(entry);
    // --man=no stops verify from checking that the man pages the unit refers to exist.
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
  // A program under 100% is otherwise started through a link. Here neither folder gives a link the
  // item will use: the empty path names none, and the other lies under a folder with an
  // apostrophe.
  const fs::path program = dir.path() / "100%" / "vokari";
  for (const fs::path& link_folder : {fs::path(), dir.path() / "O'Brien" / "com.vokari.app"}) {
    XdgLoginItem item(EntryProgram(program, link_folder));
    auto r = item.set_enabled(true);
    ASSERT_FALSE(r.has_value()) << link_folder;
    EXPECT_EQ(r.error().message(), "kunne ikke opdatere login-element");
    // A refusal writes nothing: no entry may exist afterwards.
    EXPECT_FALSE(fs::exists(dir.path() / "config" / "autostart" / "com.vokari.app.desktop"));
  }
}

// Both entries start a program that lies where the desktop cannot start it
// by one link, which stays while the menu's entry names it and goes once the
// program can be started as it lies.
TEST(XdgLoginItemStart, TheEntriesShareTheLinkUntilTheProgramCanBeStartedAsItIs) {
  test::TempDir dir;
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "share").string());
  const fs::path data = dir.path() / "share" / "com.vokari.app";
  const fs::path link = data / "vokari";
  const fs::path login_entry = dir.path() / "config" / "autostart" / "com.vokari.app.desktop";
  const fs::path menu_entry = dir.path() / "share" / "applications" / "com.vokari.app.desktop";
  // odd's executable is never created, so its link dangles.
  const EntryProgram odd(dir.path() / "100%" / "vokari", data);
  ASSERT_TRUE(XdgLoginItem(odd).set_enabled(true).has_value());
  ASSERT_TRUE(XdgMenuEntry(odd, details()).install().has_value());
  // read_symlink gives the link's stored target, which must equal odd's executable exactly.
  EXPECT_EQ(fs::read_symlink(link), odd.executable());
  EXPECT_EQ(exec_line(login_entry), "Exec=\"" + link.string() + "\"");
  EXPECT_EQ(exec_line(menu_entry), exec_line(login_entry));
  ASSERT_TRUE(XdgLoginItem(odd).set_enabled(false).has_value());
  EXPECT_EQ(fs::read_symlink(link), odd.executable()) << "the menu's entry starts it by the link";

  ASSERT_TRUE(XdgLoginItem(odd).set_enabled(true).has_value());
  const EntryProgram plain(dir.path() / "opt" / "vokari", data);
  // The menu entry moves to the plain path before the login item does. The link is checked only
  // after both entries have been rewritten.
  ASSERT_TRUE(XdgMenuEntry(plain, details()).install().has_value());
  ASSERT_TRUE(XdgLoginItem(plain).set_enabled(true).has_value());
  // symlink_status looks at the link itself. fs::exists(link) would be false anyway, because the
  // target was never created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(exec_line(menu_entry), "Exec=\"" + plain.executable().string() + "\"");
  EXPECT_EQ(exec_line(login_entry), exec_line(menu_entry));
}

TEST(XdgLoginItemPath, FollowsXdgConfigHomeElseHomeConfig) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
    // home has a default, so most cases set only XDG_CONFIG_HOME.
    std::string home = "/home/someone";
  };
  // A relative HOME falls back to the account's home from the password database, so the last case
  // expects that folder.
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  // An empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, since the XDG base
  // directory rules take only absolute paths.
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
    // HOME is set before XDG_CONFIG_HOME, and both are restored at the end of each iteration.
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
  // Escaping happens in two layers. Inside quotes, double quote, backtick, dollar and backslash
  // each get a backslash, then the value's own escaping doubles every backslash. So a double quote
  // becomes backslash, backslash, quote, and a backslash becomes four backslashes. % doubles
  // because it starts a field code. Newline and tab become the two-character escapes \n and \t.
  const Case cases[] = {
      {"/usr/bin/vokari", R"("/usr/bin/vokari")"},
      {"/opt/my apps/vokari", R"("/opt/my apps/vokari")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/v", R"("/100%%/v")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quote_exec_arg(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace vokari
