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
  // replaces in place. Where the desktop cannot start that path, it starts a
  // link to it in `link_folder` (the user's data folder).
  explicit XdgLoginItem(std::filesystem::path executable, std::filesystem::path link_folder = {})
      : executable_(std::move(executable)), link_folder_(std::move(link_folder)) {}

  // Writes the entry (atomically) or removes it.
  Result<void> set_enabled(bool enabled) override;

  // $XDG_CONFIG_HOME/autostart/com.vokari.app.desktop (~/.config by default).
  static Result<std::filesystem::path> entry_path();
  // The entry's text for an executable.
  static std::string entry_text(const std::filesystem::path& executable);
  // One argument of an Exec line, quoted and escaped as desktop entries need.
  static std::string quote_exec_arg(std::string_view arg);
  // Whether both readers of autostart entries, GLib and systemd's autostart
  // generator, start a program at this path.
  static bool desktops_start(const std::filesystem::path& program);

 private:
  // The path the entry names: the executable, or the link to it.
  Result<std::filesystem::path> start_path() const;
  std::filesystem::path link() const { return link_folder_ / "vokari"; }

  std::filesystem::path executable_;
  std::filesystem::path link_folder_;
};

}  // namespace vokari::platform
