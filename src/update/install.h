#pragma once
// Putting a new executable in place of the installed one: temporary files in
// the executable's own folder, a check that the new file is a program for
// this machine, fsync and rename, so that a crash at any moment leaves the
// old or the new program and never a broken one.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vokari::update {

// A file made with a fresh name in a folder; removed when dropped unless
// kept.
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
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

// Whether the first bytes of a file are the ELF header of a 64-bit
// little-endian executable for `machine` (EM_X86_64, EM_AARCH64, ...).
bool is_executable_for(std::string_view header, uint16_t machine);

struct InstallLimits {
  uint64_t max_executable = 512ull << 20;
};

// Unpacks the gzip package in `package_fd` (read from its start) and puts
// the executable it holds in place of `installed`, with the installed file's
// mode bits.
Result<void> install_package(int package_fd, const std::filesystem::path& installed,
                             uint16_t machine, const InstallLimits& limits = {});

}  // namespace vokari::update
