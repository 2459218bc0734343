/*
 * Tests the update installer and its temporary files. The fixture installs an old program with
 * mode 0751 and hard-links it as "started", the file the running program came from. Each install
 * writes a gzip package into a TempFile and passes its descriptor to install_package with this
 * machine's ELF type and "2.0.0" as the offered version. On every failure, the installed bytes
 * must be untouched and the folder must hold nothing but "vokari". The stale-file tests fork
 * helper processes that hold temporary files or fcntl record locks, and check that
 * remove_stale_files deletes only matching regular files that no running installation holds.
 */
#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Lists bare file names, in directory order, with no recursion.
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
    // The running program's file; a rename replaces the name, never these bytes.
    fs::create_hard_link(installed, started);
  }

  // Installs `package`, offered as version 2.0.0, as the downloaded file
  // would be handed over.
  Result<void> install(const std::string& package, InstallLimits limits = {}) {
    // The package file lives outside the program folder, so names_in(folder) sees only what the
    // installer leaves there.
    auto file = TempFile::create_in(dir.path(), "package-");
    EXPECT_TRUE(file);
    EXPECT_TRUE(fd::write_all(file->fd(), package));
    return install_package(file->fd(), installed, started, this_target().elf_machine, "2.0.0",
                           limits);
  }

  test::TempDir dir;
  fs::path folder = dir.path() / "opt" / "vokari";
  fs::path installed = folder / "vokari";
  fs::path started = dir.path() / "started";
  std::string old_program = program_bytes("old program");
};

// After success the installed name holds the new bytes with the old mode bits. The started link
// keeps the old bytes, and no temporary file is left behind.
TEST_F(Install, ThePackagesProgramReplacesTheInstalledFileWithItsModeBits) {
  const std::string next = test::answering_program("vokari 2.0.0\n");
  auto r = install(gzip(next));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(test::read_file(installed), next);
  EXPECT_EQ(test::read_file(started), old_program);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
}

TEST_F(Install, APackageThatHoldsNoProgramForThisMachineChangesNothing) {
  constexpr const char* kDamaged = "opdateringspakken er beskadiget";
  constexpr const char* kNotAProgram =
      "opdateringspakken indeholder ikke et program til denne maskine";
  // Picks whichever of the two supported machines this one is not.
  const uint16_t other_machine = this_target().elf_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  std::string big_endian = program_bytes("be");
  // The tampering edits the 64-bit ELF header in place: the byte-order byte is set to big-endian,
  // e_type is set to a relocatable object, and all 8 bytes of e_entry are cleared.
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
  // Anything that is not exactly one complete, intact gzip stream is "damaged". A valid stream
  // whose content is not a runnable ELF for this machine is "not a program". Forty bytes is
  // shorter than the 64-byte Elf64 header.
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

TEST_F(Install, AProgramThatDoesNotStartAndAnswerWithTheOfferedVersionChangesNothing) {
  using testing::AllOf;
  using testing::Eq;
  using testing::HasSubstr;
  using testing::StartsWith;
  const std::string kCannotStart = "den nye version kan ikke starte på denne maskine: ";
  struct Case {
    std::string name;
    std::string program;
    testing::Matcher<const std::string&> error;
  };
  // The new program must start and print exactly "vokari 2.0.0\n". A different version, a
  // pre-release suffix, extra lines, no output, a nonzero exit after the right answer, an
  // unrunnable header and a hang past the timeout each fail with their own message.
  const Case cases[] = {
      {"needs a library this system lacks", test::program_missing_a_library(),
       AllOf(StartsWith(kCannotStart), HasSubstr("libtest_absent_library.so"))},
      {"another version", test::answering_program("vokari 2.0.1\n"),
       Eq("den nye version svarer \"vokari 2.0.1\\n\" og ikke \"vokari 2.0.0\\n\"")},
      {"a pre-release of it", test::answering_program("vokari 2.0.0-rc.1\n"),
       Eq("den nye version svarer \"vokari 2.0.0-rc.1\\n\" og ikke \"vokari 2.0.0\\n\"")},
      {"more than the answer", test::answering_program("vokari 2.0.0\nready\n"),
       Eq("den nye version svarer \"vokari 2.0.0\\nready\\n\" og ikke \"vokari 2.0.0\\n\"")},
      {"nothing", test::answering_program(""),
       Eq("den nye version svarer \"\" og ikke \"vokari 2.0.0\\n\"")},
      {"the answer, then a failure", test::answering_program("vokari 2.0.0\n", 3),
       Eq(kCannotStart + "status 3")},
      {"a header the system cannot run", program_bytes("fake"),
       Eq(kCannotStart + "Exec format error")},
      {"never ends", test::hanging_program(), Eq("den nye version svarede ikke inden for 1 s")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A one-second answer timeout keeps the hanging case short and matches its expected message.
    auto r = install(gzip(c.program), {.answer_timeout = std::chrono::seconds(1)});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), c.error);
    EXPECT_EQ(test::read_file(installed), old_program);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
  }
}

TEST_F(Install, AnInstalledFileThatIsNoLongerTheStartedOneIsNotReplaced) {
  // The message names the installed path.
  const std::string kReplaced = "det installerede program " + installed.string() +
                                " er skiftet ud, siden Vokari startede; start Vokari igen";
  struct Case {
    std::string name;
    std::string put_there;
  };
  // Even the same bytes: a file put in its place is another installation.
  const Case cases[] = {{"a newer program", test::answering_program("vokari 3.0.0\n")},
                        {"a copy of the started program", old_program}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing and then renaming gives the installed name a new file, no longer linked to
    // "started", even when its bytes are identical.
    test::write_file(folder / "put-there", c.put_there);
    ::chmod((folder / "put-there").c_str(), 0751);
    fs::rename(folder / "put-there", installed);
    auto r = install(gzip(test::answering_program("vokari 2.0.0\n")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kReplaced);
    EXPECT_EQ(test::read_file(installed), c.put_there);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"vokari"});
  }
}

TEST_F(Install, AProgramLargerThanTheLimitIsRefused) {
  // 2 << 20 is 2097152, against a max_executable of 1 << 20 (1048576).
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
  // The folder /proc/self cannot take new files, and the error names that folder.
  auto r = install_package(file->fd(), "/proc/self/status", "/proc/self/status",
                           this_target().elf_machine, "2.0.0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("kan ikke skrive i programmets mappe /proc/self: "))
      << r.error().message();
  auto missing =
      install_package(file->fd(), folder / "gone", started, this_target().elf_machine, "2.0.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "kan ikke finde det installerede program " +
                                           (folder / "gone").string());
}

// A TempFile is deleted when it goes out of scope unless keep() was called, and its name begins
// with the given prefix.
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

TEST(StaleFiles, OnlyTheUpdatersOwnUnheldTemporaryFilesAreRemoved) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  test::write_file(folder / "vokari", "program");
  // A stale name is a hidden prefix followed by exactly six letters or digits.
  const std::vector<std::string> stale = {".vokari-download-Ab3dE9", ".vokari-new-000000",
                                          ".vokari-new-zZzZzZ"};
  const std::vector<std::string> others = {
      "vokari-download-Ab3dE9",    // not hidden
      ".vokari-download-Ab3dE",    // five characters
      ".vokari-download-Ab3dE9x",  // seven
      ".vokari-new-Ab-dE9",        // not a letter or digit
      ".vokari-old-Ab3dE9",        // another name
      ".vokari-new-Ab3dE9.sav",
      "notes.txt"};
  for (const auto& name : stale) test::write_file(folder / name, std::string(1000, 'x'));
  for (const auto& name : others) test::write_file(folder / name, "keep");
  // Matching names that are no regular file.
  fs::create_directory(folder / ".vokari-new-folder");
  test::write_file(dir.path() / "target", "keep");
  fs::create_symlink(dir.path() / "target", folder / ".vokari-new-linkto");
  // The files of installations that are running.
  auto downloading = TempFile::create_in(folder, kDownloadPrefix);
  auto unpacking = TempFile::create_in(folder, kUnpackedPrefix);
  ASSERT_TRUE(downloading && unpacking);
  ASSERT_TRUE(unpacking->close());  // as while the new program answers

  remove_stale_files(folder);
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"vokari", ".vokari-new-folder", ".vokari-new-linkto", "target",
                                   downloading->path().filename(), unpacking->path().filename()});
  std::sort(expected.begin(), expected.end());
  auto left = names_in(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(test::read_file(dir.path() / "target"), "keep");
}

TEST(StaleFiles, AKilledInstallationsFileGoesOnlyOnceItsProcessHasEnded) {
  test::TempDir dir;
  // The child reports its file's name through the pipe and then waits until it is killed, holding
  // the file the whole time.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    auto file = TempFile::create_in(dir.path(), kDownloadPrefix);
    if (!file || !fd::write_all(file->fd(), "part of a download")) ::_exit(1);
    const std::string name = file->path().filename();
    if (!fd::write_all(report[1], name + "\n")) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  std::string name;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\n') name += c;
  ::close(report[0]);
  ASSERT_FALSE(name.empty());

  remove_stale_files(dir.path());
  // While the child lives the file stays. After the child is killed and reaped the file is still
  // there until the next removal pass deletes it.
  EXPECT_TRUE(fs::exists(dir.path() / name)) << "held by a running process";
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(fs::exists(dir.path() / name));
  remove_stale_files(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / name));
}

// Another process that holds a POSIX record lock (fcntl) on a file until it
// ends: what an installation's lock is on NFS, where flock becomes one.
class RecordLockHolder {
 public:
  // The child opens the file read-write for a write lock and read-only for a read lock, since
  // fcntl needs matching access. F_SETLK does not wait. The child writes one byte only if the lock
  // was granted; otherwise it closes its end of the pipe, so the parent's read returns 0 and
  // held() is false.
  RecordLockHolder(const fs::path& file, short type) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(file.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) (void)!::write(ready[1], "h", 1);
      ::close(ready[1]);
      // The child keeps the lock until end() kills it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~RecordLockHolder() { end(); }
  RecordLockHolder(const RecordLockHolder&) = delete;
  RecordLockHolder& operator=(const RecordLockHolder&) = delete;
  bool held() const { return held_; }
  // Resetting pid_ to -1 lets the destructor call end() again without effect.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

const char* lock_name(short type) { return type == F_WRLCK ? "write lock" : "read lock"; }

TEST(StaleFiles, TheLocksHoldWhereFlockIsARecordLock) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  {
    // The files of an installation that runs here: another holder is refused.
    auto downloading = TempFile::create_in(folder, kDownloadPrefix);
    auto unpacking = TempFile::create_in(folder, kUnpackedPrefix);
    ASSERT_TRUE(downloading && unpacking);
    ASSERT_TRUE(unpacking->close());  // as while the new program answers
    // A write lock from another process is refused on both of this installation's files, including
    // the closed one.
    for (const TempFile* file : {&*downloading, &*unpacking}) {
      RecordLockHolder second(file->path(), F_WRLCK);
      EXPECT_FALSE(second.held()) << file->path();
    }
  }
  // The files of an installation that runs elsewhere stay while it holds
  // them, and go once it has ended.
  for (short type : {F_RDLCK, F_WRLCK}) {
    SCOPED_TRACE(lock_name(type));
    const fs::path file = folder / ".vokari-new-Ab3dE9";
    test::write_file(file, "part of a program");
    RecordLockHolder installation(file, type);
    ASSERT_TRUE(installation.held());
    remove_stale_files(folder);
    EXPECT_TRUE(fs::exists(file)) << "held by a running installation";
    installation.end();
    remove_stale_files(folder);
    EXPECT_FALSE(fs::exists(file));
  }
}

// Takes away root's power to open any file, in this process: the remover
// then meets files it may not write, as a user does.
void without_overriding_permissions() {
  // Version 3 capability sets span two data elements. Clearing the two bits in the effective set
  // makes permission checks apply. Exit status 3 marks a failed capability call.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) ::_exit(3);
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (::syscall(SYS_capset, &header, data) != 0) ::_exit(3);
}

// The unpacked file has the installed program's mode, which may deny its
// owner writing: such a file is still removed once stale, and kept while held.
TEST(StaleFiles, AFileTheUserMayNotWriteIsRemovedOnlyOnceStale) {
  test::TempDir dir;
  const fs::path stale = dir.path() / ".vokari-new-000000";
  const fs::path held = dir.path() / ".vokari-new-111111";
  // Mode 0555 denies write access to everyone.
  for (const fs::path& file : {stale, held}) {
    test::write_file(file, "program");
    ::chmod(file.c_str(), 0555);
  }
  RecordLockHolder installation(held, F_RDLCK);
  ASSERT_TRUE(installation.held());
  const pid_t remover = ::fork();
  ASSERT_GE(remover, 0);
  // The child exits with 4 unless opening the unwritable file for writing fails with EACCES, which
  // shows the capabilities are really gone. It exits with 0 after the removal pass.
  if (remover == 0) {
    without_overriding_permissions();
    if (::open(stale.c_str(), O_RDWR) >= 0 || errno != EACCES) ::_exit(4);
    remove_stale_files(dir.path());
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(remover, &status, 0), remover);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The unwritable stale file is removed, and the one under another process's read lock stays.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
}

}  // namespace
}  // namespace vokari::update
