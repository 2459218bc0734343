#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fd.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "update/feed.h"

namespace vokari::update {
namespace {

namespace fs = std::filesystem;
using test::gzip;
using test::program_bytes;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

class Install : public ::testing::Test {
 protected:
  Install() {
    fs::create_directories(folder);
    test::write_file(installed, old_program);
    ::chmod(installed.c_str(), 0751);
  }

  // Installs `package` as the downloaded file would be handed over.
  Result<void> install(const std::string& package, InstallLimits limits = {}) {
    auto file = TempFile::create_in(dir.path(), "package-");
    EXPECT_TRUE(file);
    EXPECT_TRUE(fd::write_all(file->fd(), package));
    return install_package(file->fd(), installed, this_target().elf_machine, limits);
  }

  test::TempDir dir;
  fs::path folder = dir.path() / "opt" / "vokari";
  fs::path installed = folder / "vokari";
  std::string old_program = program_bytes("old program");
};

TEST_F(Install, ThePackagesProgramReplacesTheInstalledFileWithItsModeBits) {
  // A hard link keeps the old file: a rename replaces the name, never the bytes in place.
  fs::create_hard_link(installed, dir.path() / "running");
  const std::string next = program_bytes("new program", 0, 300000);
  ASSERT_TRUE(install(gzip(next)));
  EXPECT_EQ(test::read_file(installed), next);
  EXPECT_EQ(test::read_file(dir.path() / "running"), old_program);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
}

TEST_F(Install, APackageThatHoldsNoProgramForThisMachineChangesNothing) {
  constexpr const char* kDamaged = "opdateringspakken er beskadiget";
  constexpr const char* kNotAProgram =
      "opdateringspakken indeholder ikke et program til denne maskine";
  const uint16_t other_machine = this_target().elf_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  std::string big_endian = program_bytes("be");
  big_endian[EI_DATA] = ELFDATA2MSB;
  std::string relocatable = program_bytes("obj");
  relocatable[offsetof(Elf64_Ehdr, e_type)] = ET_REL;
  std::string no_entry = program_bytes("no entry");
  std::memset(no_entry.data() + offsetof(Elf64_Ehdr, e_entry), 0, 8);
  const std::string good = gzip(program_bytes("new"));
  struct Case {
    std::string name;
    std::string package;
    std::string error;
  };
  const Case cases[] = {
      {"not gzip: the bare program", program_bytes("bare"), kDamaged},
      {"empty", "", kDamaged},
      {"gzip cut short", good.substr(0, good.size() / 2), kDamaged},
      {"bytes after the stream", good + "tail", kDamaged},
      {"two gzip members", good + good, kDamaged},
      {"corrupt gzip", [&] { std::string s = good; s[s.size() / 2] ^= 0x55; return s; }(), kDamaged},
      {"a text file", gzip("#!/bin/sh\necho hi\n"), kNotAProgram},
      {"a header's worth short", gzip(program_bytes("x").substr(0, 40)), kNotAProgram},
      {"another machine's program", gzip(program_bytes("arm", other_machine)), kNotAProgram},
      {"big-endian", gzip(big_endian), kNotAProgram},
      {"an object file", gzip(relocatable), kNotAProgram},
      {"no entry point", gzip(no_entry), kNotAProgram},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.package);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(test::read_file(installed), old_program);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
  }
}

TEST_F(Install, AProgramLargerThanTheLimitIsRefused) {
  auto r = install(gzip(program_bytes("huge", 0, 2 << 20)), {.max_executable = 1 << 20});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "opdateringen er større end tilladt");
  EXPECT_EQ(test::read_file(installed), old_program);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
}

TEST_F(Install, AFolderThatCannotBeWrittenFailsBeforeAnythingIsMade) {
  // Even root cannot make files in /proc.
  auto file = TempFile::create_in(dir.path(), "package-");
  ASSERT_TRUE(file);
  ASSERT_TRUE(fd::write_all(file->fd(), gzip(program_bytes("new"))));
  auto r = install_package(file->fd(), "/proc/self/status", this_target().elf_machine);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("kan ikke skrive i programmets mappe /proc/self: "))
      << r.error().message();
  auto missing = install_package(file->fd(), folder / "gone", this_target().elf_machine);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "kan ikke finde det installerede program " +
                                           (folder / "gone").string());
}

TEST(TempFile, IsRemovedUnlessKept) {
  test::TempDir dir;
  fs::path dropped, kept;
  {
    auto a = TempFile::create_in(dir.path(), ".a-");
    auto b = TempFile::create_in(dir.path(), ".b-");
    ASSERT_TRUE(a && b);
    dropped = a->path();
    kept = b->path();
    EXPECT_TRUE(fs::exists(dropped));
    EXPECT_TRUE(fs::path(dropped).filename().string().starts_with(".a-"));
    b->keep();
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace vokari::update
