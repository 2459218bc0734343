#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vokari::platform {

// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share when
// XDG_DATA_HOME is unset or not absolute. Fails when HOME is not absolute.
Result<std::filesystem::path> xdg_data_home();

// The per-user data folder of the application: <xdg_data_home()>/<identifier>.
Result<std::filesystem::path> xdg_data_dir(std::string_view identifier);

// The per-user configuration folder: $XDG_CONFIG_HOME, or ~/.config when
// XDG_CONFIG_HOME is unset or not absolute. Fails when HOME is not absolute.
Result<std::filesystem::path> xdg_config_dir();

}  // namespace vokari::platform
