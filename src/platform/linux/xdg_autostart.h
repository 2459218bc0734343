#pragma once
// The login item as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.vokari.app.desktop.

#include <filesystem>
#include <string>

#include "platform/input.h"
#include "platform/linux/xdg_entry.h"

namespace vokari::platform {

class XdgLoginItem : public LoginItem {
 public:
  explicit XdgLoginItem(EntryProgram program) : program_(std::move(program)) {}

  // Writes the entry (atomically) or removes it.
  Result<void> set_enabled(bool enabled) override;

  // $XDG_CONFIG_HOME/autostart/com.vokari.app.desktop (~/.config by default).
  static Result<std::filesystem::path> entry_path();
  // The entry's text for the path it starts.
  static std::string entry_text(const std::filesystem::path& start);

 private:
  EntryProgram program_;
};

}  // namespace vokari::platform
