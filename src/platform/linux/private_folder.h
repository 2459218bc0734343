#pragma once
// A folder of this user's own, closed to others, held open: what the program
// keeps in $XDG_RUNTIME_DIR (the instance claim, the menu-bar icons) goes
// through it, so no link planted there and no folder of another user is
// followed or written to.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vokari::platform {

class PrivateFolder {
 public:
  // Makes the folder (0700) when it is missing. Refuses a symbolic link and a
  // folder that another user owns; closes one that is open to others.
  static Result<PrivateFolder> open(const std::filesystem::path& path);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }

  // The folder `name` inside this one, with the same checks.
  Result<PrivateFolder> folder(std::string_view name) const;

  // Replaces the file `name` with `data`, whole: written to a temporary file
  // made new (never an existing file, never through a link) and then renamed
  // over `name`, so a reader sees the old file or the new one.
  Result<void> write(std::string_view name, std::string_view data) const;

 private:
  PrivateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  static Result<PrivateFolder> open_at(int parent, const std::filesystem::path& path,
                                       const char* name);
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vokari::platform
