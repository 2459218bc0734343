#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vokari::platform {

// The per-user data folder of the application: $XDG_DATA_HOME/<identifier>,
// or ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
Result<std::filesystem::path> xdg_data_dir(std::string_view identifier);

}  // namespace vokari::platform
