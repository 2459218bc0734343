#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/fd.h"
#include "core/unicode.h"
#include "platform/data_dir.h"

namespace vokari::platform {

namespace {

constexpr char kEntryName[] = "com.vokari.app.desktop";
constexpr char kFailed[] = "kunne ikke opdatere login-element";

Error failed(std::string cause) { return Error(kFailed, Error(std::move(cause))); }

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<std::filesystem::path> config_home() {
  if (auto dir = xdg_config_dir()) return *dir;
  // Without a usable HOME the account's home folder stands in.
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') {
    return fail("no home folder");
  }
  return std::filesystem::path(pw->pw_dir) / ".config";
}

// Writes a temporary file beside `target` and renames it over the target, so
// the session never reads a half-written entry.
Result<void> write_atomically(const std::filesystem::path& target, std::string_view text) {
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno_text("mkstemp"));
  bool ok = ::fchmod(fd, 0644) == 0 && fd::write_all(fd, text) && ::fsync(fd) == 0;
  std::string cause = ok ? "" : errno_text("write");
  if (::close(fd) != 0 && ok) {
    ok = false;
    cause = errno_text("close");
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    cause = errno_text("rename");
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(cause);
  }
  return {};
}

// Points `link` at `target` by renaming a new link over it.
Result<void> link_atomically(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::string temp = link.string() + ".new-" + std::to_string(::getpid());
  (void)::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) return fail(errno_text("symlink"));
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    std::string cause = errno_text("rename");
    ::unlink(temp.c_str());
    return fail(cause);
  }
  return {};
}

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

}  // namespace

bool XdgLoginItem::desktops_start(const std::filesystem::path& program) {
  // GLib refuses a key file that is not UTF-8 and reads "%%" in the program's
  // name as a field code; systemd refuses quotes, backslashes and control
  // characters in it, and writes '$' and '`' back escaped, which it then refuses.
  const std::string& text = program.native();
  if (!unicode::valid_utf8(text)) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
    if (std::string_view("\"'\\`$%").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

Result<std::filesystem::path> XdgLoginItem::start_path() const {
  if (desktops_start(executable_)) return executable_;
  if (link_folder_.empty() || !desktops_start(link())) {
    return fail("no desktop starts a program at " + executable_.string());
  }
  std::error_code ec;
  std::filesystem::create_directories(link_folder_, ec);
  if (ec) return fail(link_folder_.string() + ": " + ec.message());
  auto linked = link_atomically(link(), executable_);
  if (!linked) return fail(std::move(linked.error()));
  return link();
}

Result<std::filesystem::path> XdgLoginItem::entry_path() {
  auto home = config_home();
  if (!home) return fail(std::move(home.error()));
  return *home / "autostart" / kEntryName;
}

std::string XdgLoginItem::quote_exec_arg(std::string_view arg) {
  // Inside a quoted argument, '"', '`', '$' and '\' take a backslash; '%'
  // is doubled so it is not read as a field code.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the escapes of every string value, which are undone first on reading.
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string XdgLoginItem::entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vokari\n"
         "Exec=" + quote_exec_arg(executable.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> XdgLoginItem::set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return fail(failed(path.error().message()));
  std::error_code ec;
  if (!enabled) {
    if (!std::filesystem::remove(*path, ec) && ec) return fail(failed(ec.message()));
    // The link is there for the entry alone.
    if (!link_folder_.empty() && is_link(link())) (void)std::filesystem::remove(link(), ec);
    return {};
  }
  if (executable_.empty()) return fail(failed("the program's path is unknown"));
  auto start = start_path();
  if (!start) return fail(failed(start.error().message()));
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(failed(path->parent_path().string() + ": " + ec.message()));
  auto written = write_atomically(*path, entry_text(*start));
  if (!written) return fail(failed(written.error().message()));
  // A link left from a path the desktop could not start is no longer used.
  if (*start == executable_ && !link_folder_.empty() && is_link(link())) {
    (void)std::filesystem::remove(link(), ec);
  }
  return {};
}

}  // namespace vokari::platform
