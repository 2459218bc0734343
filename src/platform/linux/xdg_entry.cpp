#include "platform/linux/xdg_entry.h"

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/fd.h"
#include "core/unicode.h"

namespace vokari::platform {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Points `link` at `target` by renaming a new link over it.
Result<void> link_atomically(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  if (std::filesystem::read_symlink(link, ec) == target) return {};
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

// Whether the file at `path` holds exactly `text`.
bool holds(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) ||
      std::filesystem::file_size(path, ec) != text.size()) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return content == text;
}

}  // namespace

bool desktops_start(const std::filesystem::path& program) {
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

std::string escape_entry_value(std::string_view value) {
  std::string escaped;
  for (char c : value) {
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

std::string quote_exec_arg(std::string_view arg) {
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
  return escape_entry_value(quoted);
}

Result<std::filesystem::path> EntryProgram::start_path() const {
  if (executable_.empty()) return fail("the program's path is unknown");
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

void EntryProgram::entry_written(const std::filesystem::path& start) const {
  if (start == executable_ && !link_folder_.empty() && is_link(link())) {
    std::error_code ec;
    (void)std::filesystem::remove(link(), ec);
  }
}

Result<bool> write_entry_file(const std::filesystem::path& target, std::string_view text) {
  if (holds(target, text)) return false;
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
  return true;
}

}  // namespace vokari::platform
