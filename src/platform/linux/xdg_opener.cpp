#include "platform/linux/xdg_opener.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace vokari::platform {

namespace {

using Command = std::vector<std::string>;

const std::vector<Command>& sound_programs() {
  static const std::vector<Command> programs = {
      {"gnome-control-center", "sound"},
      {"pavucontrol"},
      {"mate-volume-control"},
  };
  return programs;
}

const std::vector<Command>& accessibility_programs() {
  static const std::vector<Command> programs = {
      {"gnome-control-center", "universal-access"},
      {"xfce4-accessibility-settings"},
  };
  return programs;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Result<void> start_first_installed(const std::vector<Command>& programs, std::string_view what) {
  for (const auto& program : programs) {
    if (XdgOpener::find_in_path(program.front())) return XdgOpener::start(program);
  }
  return fail("no " + std::string(what) + " program installed");
}

}  // namespace

std::optional<std::filesystem::path> XdgOpener::find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<void> XdgOpener::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  try {
    std::thread([pid] { reap(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: reap now if it has already ended; otherwise
    // the child stays a zombie until this process ends.
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
  }
  return {};
}

Result<void> XdgOpener::open(std::string_view target) {
  return start({"xdg-open", std::string(target)});
}

Result<void> XdgOpener::open_sound_settings() {
  return start_first_installed(sound_programs(), "sound settings");
}

Result<void> XdgOpener::open_accessibility_settings() {
  return start_first_installed(accessibility_programs(), "accessibility settings");
}

}  // namespace vokari::platform
