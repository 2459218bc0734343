/*
 * Resolves the per-user XDG data and configuration folders from the environment. A variable counts
 * only when it is set, non-empty and absolute. The XDG variable wins, and HOME plus a fixed suffix
 * is the fallback. xdg_data_dir appends an identifier and passes any failure on unchanged.
 */
#include "platform/data_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vokari::platform {

namespace {

// An unset, empty or relative variable does not name a folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

Result<std::filesystem::path> xdg_data_home() {
  if (auto data_home = absolute_env("XDG_DATA_HOME")) return *data_home;
  // With XDG_DATA_HOME unset and HOME=/home/u, this gives /home/u/.local/share.
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return fail("neither XDG_DATA_HOME nor HOME names an absolute folder");
}

Result<std::filesystem::path> xdg_data_dir(std::string_view identifier) {
  auto data_home = xdg_data_home();
  if (!data_home) return data_home;
  return *data_home / identifier;
}

Result<std::filesystem::path> xdg_config_dir() {
  if (auto config_home = absolute_env("XDG_CONFIG_HOME")) return *config_home;
  if (auto home = absolute_env("HOME")) return *home / ".config";
  return fail("neither XDG_CONFIG_HOME nor HOME names an absolute folder");
}

}  // namespace vokari::platform
