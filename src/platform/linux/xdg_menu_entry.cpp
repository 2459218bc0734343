#include "platform/linux/xdg_menu_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "platform/data_dir.h"

namespace vokari::platform {

namespace {

constexpr char kFailed[] = "kunne ikke lægge Vokari i programmenuen";

std::unexpected<Error> failed(std::string cause) {
  return std::unexpected(Error(kFailed, Error(std::move(cause))));
}

// The folder is made when missing.
Result<void> make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());
  return {};
}

}  // namespace

std::string XdgMenuEntry::entry_text(const MenuEntryDetails& details,
                                     const std::filesystem::path& start) {
  // TryExec lets a menu leave the entry out once the program is gone.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + escape_entry_value(details.name) + "\n"
         "Comment=" + escape_entry_value(details.comment) + "\n"
         "Icon=" + escape_entry_value(details.identifier) + "\n"
         "TryExec=" + escape_entry_value(start.string()) + "\n"
         "Exec=" + quote_exec_arg(start.string()) + "\n"
         "Terminal=false\n"
         "Categories=Utility;Accessibility;\n";
}

Result<void> XdgMenuEntry::install() {
  auto data_home = xdg_data_home();
  if (!data_home) return failed(data_home.error().message());
  auto start = program_.start_path();
  if (!start) return failed(start.error().message());

  const std::filesystem::path hicolor = *data_home / "icons" / "hicolor";
  bool icons_changed = false;
  for (const MenuEntryDetails::Icon& icon : details_.icons) {
    const std::string size = std::to_string(icon.size);
    const std::filesystem::path apps = hicolor / (size + "x" + size) / "apps";
    if (auto made = make_folder(apps); !made) return failed(made.error().message());
    auto written = write_entry_file(apps / (details_.identifier + ".png"), icon.png);
    if (!written) return failed(written.error().message());
    icons_changed = icons_changed || *written;
  }
  // The theme's folder changes its time, so that icon caches look again.
  if (icons_changed) (void)::utimensat(AT_FDCWD, hicolor.c_str(), nullptr, 0);

  const std::filesystem::path applications = *data_home / "applications";
  if (auto made = make_folder(applications); !made) return failed(made.error().message());
  auto written = write_entry_file(applications / (details_.identifier + ".desktop"),
                                  entry_text(details_, *start));
  if (!written) return failed(written.error().message());
  program_.entry_written(*start);
  return {};
}

}  // namespace vokari::platform
