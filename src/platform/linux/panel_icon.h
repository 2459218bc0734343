#pragma once
// The files a panel draws a status item's icon from: a small icon theme of
// its own folder, whose path the item hands to the panel with the icon name.
//
// A template icon is a mask. It is written as a symbolic icon, one drawing
// per size in the hicolor folder of that size, so that a panel that recolours
// symbolic icons draws it in its own text colour, at whole pixels. A panel
// that draws icons as they are (and the system tray, which gets the
// "-panel" name) sees the same shapes in two tones: each run of the mask is
// light on its left part and dark on its right, so that one of them stands
// out on any panel colour.

#include <filesystem>
#include <string>

#include "core/error.h"
#include "platform/linux/private_folder.h"
#include "platform/shell.h"

namespace vokari::platform {

struct PanelIcon {
  std::filesystem::path theme_path;
  std::string name;
};

// The same pixels give the same name.
std::string panel_icon_name(const Icon& icon, bool as_template);

// Writes the icon below `icons`, in a folder of its name.
Result<PanelIcon> write_panel_icon(const PrivateFolder& icons, const Icon& icon,
                                   bool as_template);

// One drawing of a template, as an SVG of whole-pixel rectangles.
std::string template_svg(const Image& mask);

}  // namespace vokari::platform
