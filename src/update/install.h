#pragma once
// Putting a new executable in place of the installed one: temporary files in
// the executable's own folder, a check that the new file is a program for
// this machine that starts and answers with the offered version, fsync and
// rename, so that a crash at any moment leaves the old or the new program
// and never a broken one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vokari::update {

// The names of the updater's temporary files beside the program: one of
// these and six letters or digits.
inline constexpr std::string_view kDownloadPrefix = ".vokari-download-";
inline constexpr std::string_view kUnpackedPrefix = ".vokari-new-";

// A file made with a fresh name in a folder; removed when dropped unless
// kept. While it lives it holds a lock on the file, which tells
// remove_stale_files that it is in use.
class TempFile {
 public:
  static Result<TempFile> create_in(const std::filesystem::path& folder, std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the file, reporting a failed close.
  Result<void> close();
  // The file now lives on under another name: it is not removed.
  void keep() { kept_ = true; }

 private:
  TempFile(int fd, int lock_fd, std::filesystem::path path)
      : fd_(fd), lock_fd_(lock_fd), path_(std::move(path)) {}
  int fd_ = -1;
  int lock_fd_ = -1;  // read-only, so that the file can be run while locked
  std::filesystem::path path_;
  bool kept_ = false;
};

// Removes the temporary files in `folder` that an installation left when it
// was killed: those with the names above that no living TempFile holds.
// Nothing else in the folder is touched; failures are ignored.
void remove_stale_files(const std::filesystem::path& folder);

// Whether the first bytes of a file are the ELF header of a 64-bit
// little-endian executable for `machine` (EM_X86_64, EM_AARCH64, ...).
bool is_executable_for(std::string_view header, uint16_t machine);

struct InstallLimits {
  uint64_t max_executable = 512ull << 20;
  std::chrono::seconds answer_timeout{10};
};

// Runs `program --version` and waits for it at most `timeout`: succeeds when
// it exits with 0 having written exactly version_answer(version).
Result<void> answers_version(const std::filesystem::path& program, std::string_view version,
                             std::chrono::seconds timeout);

// Succeeds while `installed` is still the file this process was started
// from, which `started_from` names (/proc/self/exe reaches it even once it
// has been replaced): the same device and inode. A running program's file
// cannot be written in place, so whatever put another program there, by
// hand or by another copy's update, made a new inode.
Result<void> check_still_installed(const std::filesystem::path& installed,
                                   const std::filesystem::path& started_from);

// Unpacks the gzip package in `package_fd` (read from its start) and puts
// the executable it holds in place of `installed`, with the installed file's
// mode bits, once it has answered with `version` and `installed` is still
// the file that `started_from` names.
Result<void> install_package(int package_fd, const std::filesystem::path& installed,
                             const std::filesystem::path& started_from, uint16_t machine,
                             std::string_view version, const InstallLimits& limits = {});

}  // namespace vokari::update
