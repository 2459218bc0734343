#pragma once
// The login item as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.vokari.app.desktop.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/input.h"

namespace vokari::platform {

class XdgLoginItem : public LoginItem {
 public:
  // The entry starts `executable`: the path read at start, which an update
  // replaces in place.
  explicit XdgLoginItem(std::filesystem::path executable) : executable_(std::move(executable)) {}

  // Writes the entry (atomically) or removes it.
  Result<void> set_enabled(bool enabled) override;

  // $XDG_CONFIG_HOME/autostart/com.vokari.app.desktop (~/.config by default).
  static Result<std::filesystem::path> entry_path();
  // The entry's text for an executable.
  static std::string entry_text(const std::filesystem::path& executable);
  // One argument of an Exec line, quoted and escaped as desktop entries need.
  static std::string quote_exec_arg(std::string_view arg);

 private:
  std::filesystem::path executable_;
};

}  // namespace vokari::platform
