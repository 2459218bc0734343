#pragma once
// Opens links and settings programs: each is started with an argument
// vector, never through a shell, and not waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"

namespace vokari::platform {

class XdgOpener : public Opener {
 public:
  // xdg-open with the target as its one argument.
  Result<void> open(std::string_view target) override;
  // The first installed of the desktops' sound settings programs.
  Result<void> open_sound_settings() override;
  // The first installed of the desktops' accessibility settings programs.
  Result<void> open_accessibility_settings() override;

  // Starts argv[0] (looked up in PATH) with the arguments; the child is
  // reaped by a thread of its own, so none is left as a zombie.
  static Result<void> start(const std::vector<std::string>& argv);
  // The first executable file of that name in the folders of PATH.
  static std::optional<std::filesystem::path> find_in_path(std::string_view name);
};

}  // namespace vokari::platform
