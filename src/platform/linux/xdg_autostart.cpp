#include "platform/linux/xdg_autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <system_error>

#include "platform/data_dir.h"

namespace vokari::platform {

namespace {

constexpr char kEntryName[] = "com.vokari.app.desktop";
constexpr char kFailed[] = "kunne ikke opdatere login-element";

Error failed(std::string cause) { return Error(kFailed, Error(std::move(cause))); }

Result<std::filesystem::path> config_home() {
  if (auto dir = xdg_config_dir()) return *dir;
  // Without a usable HOME the account's home folder stands in.
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') {
    return fail("no home folder");
  }
  return std::filesystem::path(pw->pw_dir) / ".config";
}

}  // namespace

Result<std::filesystem::path> XdgLoginItem::entry_path() {
  auto home = config_home();
  if (!home) return fail(std::move(home.error()));
  return *home / "autostart" / kEntryName;
}

std::string XdgLoginItem::entry_text(const std::filesystem::path& start) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vokari\n"
         "Exec=" + quote_exec_arg(start.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> XdgLoginItem::set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return fail(failed(path.error().message()));
  std::error_code ec;
  if (!enabled) {
    // A link the entry started stays: the application menu's entry starts it too.
    if (!std::filesystem::remove(*path, ec) && ec) return fail(failed(ec.message()));
    return {};
  }
  auto start = program_.start_path();
  if (!start) return fail(failed(start.error().message()));
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(failed(path->parent_path().string() + ": " + ec.message()));
  auto written = write_entry_file(*path, entry_text(*start));
  if (!written) return fail(failed(written.error().message()));
  program_.entry_written(*start);
  return {};
}

}  // namespace vokari::platform
