// The folders the program keeps in the runtime folder (the instance claim's,
// the menu-bar icons') and the files written into them, against what another
// process may have put there first.

#include "platform/linux/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace vokari::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, since the failed stream yields no
// characters.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// lstat reports a symlink's own mode, not its target's. Only the permission bits are kept, and 0
// stands for a path that cannot be stat'ed, so a missing path never passes as 0700.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The "victim" folder holds one known file that planted links point at. victim_untouched checks
// that it still has exactly that one entry, with the same text and the same folder mode.
class PrivateFolderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  mode_t victim_mode = 0;
  void SetUp() override {
    fs::create_directory(victim);
    put(victim / "keep.txt", "the user's file");
    victim_mode = mode_of(victim);
  }
  bool victim_untouched() {
    return std::distance(fs::directory_iterator(victim), fs::directory_iterator()) == 1 &&
           read(victim / "keep.txt") == "the user's file" && mode_of(victim) == victim_mode;
  }
};

TEST_F(PrivateFolderTest, IsMadeClosedOrTakenAsItIsWhenTheUsersOwn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before;
  };
  // Three starting states: no folder, a folder of the user's that is open to group and others, and
  // one already at 0700. Each must end at 0700 with an inner folder also at 0700.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"open to others",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
       }},
      {"closed already",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's description is its folder name, so the cases never share a path.
    const fs::path path = dir.path() / c.what;
    c.before(path);
    auto folder = PrivateFolder::open(path);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(folder->path(), path);
    EXPECT_EQ(mode_of(path), 0700u);
    auto inner = folder->folder("inner");
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_EQ(inner->path(), path / "inner");
    EXPECT_EQ(mode_of(path / "inner"), 0700u);
  }
}

TEST_F(PrivateFolderTest, RefusesALinkAndAFolderOfAnotherUser) {
  const fs::path link = dir.path() / "link";
  // A symlink to a folder the user owns is still refused, and the error names the link's path.
  fs::create_directory_symlink(victim, link);
  auto linked = PrivateFolder::open(link);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("kan ikke åbne " + link.string()), std::string::npos)
      << linked.error().message();

  auto outer = PrivateFolder::open(dir.path() / "outer");
  ASSERT_TRUE(outer);
  // The link sits inside a folder that opened fine, so folder() must refuse it as well and leave
  // the target's entries and mode as they were.
  fs::create_directory_symlink(victim, dir.path() / "outer" / "inner");
  EXPECT_FALSE(outer->folder("inner"));
  EXPECT_TRUE(victim_untouched()) << "the link's target was changed";

  // Root owns every folder it makes: another user's is one given away.
  fs::path foreign = "/tmp";
  if (::geteuid() == 0) {
    foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  // The mode is compared before and after, so refusing a folder of another owner must not change
  // its permissions first.
  const mode_t before = mode_of(foreign);
  auto theirs = PrivateFolder::open(foreign);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().message(), foreign.string() + " tilhører en anden bruger");
  EXPECT_EQ(mode_of(foreign), before) << "another user's folder was changed";
}

TEST_F(PrivateFolderTest, WritesAFileWholeThroughNoLinkPutThere) {
  auto folder = PrivateFolder::open(dir.path() / "icons");
  ASSERT_TRUE(folder);
  const fs::path in = folder->path();
  // The temporary name is the target name plus ".tmp." and this process's pid; the cases plant
  // links and leftovers at exactly that name.
  const std::string temp = ".tmp." + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::string name;
    std::function<void()> before;
  };
  // A link at the final name must be replaced by a regular file rather than written through. A
  // link at the temporary name, dangling or not, must not create or change anything in the victim
  // folder. A leftover temporary file is overwritten. No case may leave a temporary file behind.
  const Case cases[] = {
      {"a new file", "new.svg", [] {}},
      {"over an older file", "old.svg", [&] { put(in / "old.svg", "older and longer"); }},
      {"a link where the file goes", "linked.svg",
       [&] { fs::create_symlink(victim / "keep.txt", in / "linked.svg"); }},
      {"a link where the temporary file goes", "planted.svg",
       [&] { fs::create_symlink(victim / "keep.txt", in / ("planted.svg" + temp)); }},
      {"a dangling link where the temporary file goes", "dangling.svg",
       [&] { fs::create_symlink(victim / "made.txt", in / ("dangling.svg" + temp)); }},
      {"a temporary file left behind", "left.svg", [&] { put(in / ("left.svg" + temp), "half"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    auto written = folder->write(c.name, "<svg/>");
    ASSERT_TRUE(written) << written.error().message();
    // symlink_status looks at the name itself, so a link kept in place with its target written
    // would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in / c.name)));
    EXPECT_EQ(read(in / c.name), "<svg/>");
    // 0600 is required even over an older file written with default permissions, so the write does
    // not take on the mode of the file it replaces.
    EXPECT_EQ(mode_of(in / c.name), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(in / (c.name + temp))));
    EXPECT_TRUE(victim_untouched());
  }
}

}  // namespace
}  // namespace vokari::platform
