#pragma once
// The program's entry in the desktop's application menu:
// $XDG_DATA_HOME/applications/<identifier>.desktop (~/.local/share by
// default), with the application icon in the user's hicolor icon theme,
// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/<identifier>.png. It starts
// the same program by the same path as the login item.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/linux/xdg_entry.h"

namespace vokari::platform {

struct MenuEntryDetails {
  std::string identifier;  // the entry's and the icon's name
  std::string name;
  std::string comment;
  struct Icon {
    uint32_t size;    // square, in pixels
    std::string png;  // the file's content
  };
  std::vector<Icon> icons;
};

class XdgMenuEntry : public MenuEntry {
 public:
  XdgMenuEntry(EntryProgram program, MenuEntryDetails details)
      : program_(std::move(program)), details_(std::move(details)) {}

  // Writes what differs, each file atomically: the icons first, so that a
  // menu that sees the entry finds its icon.
  Result<void> install() override;

  // The entry's text for the path it starts.
  static std::string entry_text(const MenuEntryDetails& details,
                                const std::filesystem::path& start);

 private:
  EntryProgram program_;
  MenuEntryDetails details_;
};

}  // namespace vokari::platform
