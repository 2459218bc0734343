#pragma once
// What the program's desktop entries share: the login item and the
// application menu's entry start the same program by the same path, and are
// written the same way.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vokari::platform {

// Whether both readers of desktop entries, GLib and systemd's autostart
// generator, start a program at this path.
bool desktops_start(const std::filesystem::path& program);

// A string value of a desktop entry, with the escapes its readers undo.
std::string escape_entry_value(std::string_view value);

// One argument of an Exec line, quoted and escaped as desktop entries need.
std::string quote_exec_arg(std::string_view arg);

// The program as the entries start it.
class EntryProgram {
 public:
  // `executable` is the path read at start, which an update replaces in
  // place. Where the desktop cannot start that path, the entries start a link
  // to it in `link_folder` (the user's data folder).
  explicit EntryProgram(std::filesystem::path executable, std::filesystem::path link_folder = {})
      : executable_(std::move(executable)), link_folder_(std::move(link_folder)) {}

  // The path an entry names: the executable, or the link to it, made or
  // pointed anew when it does not point there already.
  Result<std::filesystem::path> start_path() const;
  // An entry naming `start` was written: once the executable is named as it
  // is, a link left from a path the desktop could not start goes.
  void entry_written(const std::filesystem::path& start) const;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::filesystem::path link() const { return link_folder_ / "vokari"; }

  std::filesystem::path executable_;
  std::filesystem::path link_folder_;
};

// Makes `target` hold `text`, readable by all: a new file renamed over it,
// so that no reader sees half of it. A file that holds exactly `text` is
// left as it is. Answers whether it wrote.
Result<bool> write_entry_file(const std::filesystem::path& target, std::string_view text);

}  // namespace vokari::platform
