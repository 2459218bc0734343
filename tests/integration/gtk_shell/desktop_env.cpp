/*
 * Gives each test run a private desktop: fresh HOME and XDG folders inside a temporary directory,
 * an Xvfb server unless DISPLAY is set, a dbus-daemon session bus unless DBUS_SESSION_BUS_ADDRESS
 * is set, and a status notifier watcher. Each program is started through start_with_line, which
 * treats the first line the child writes on fd 3 as its ready signal and its answer. Xvfb or the
 * bus failing stops the constructor and leaves the reason in problem_.
 */
#include "desktop_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vokari::test {

DesktopEnvironment::DesktopEnvironment() {
  auto set = [&](const char* name, const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), 0700);
    ::setenv(name, p.c_str(), 1);
  };
  set("HOME", dir_.path() / "home");
  set("XDG_DATA_HOME", dir_.path() / "home/.local/share");
  set("XDG_CONFIG_HOME", dir_.path() / "home/.config");
  set("XDG_CACHE_HOME", dir_.path() / "home/.cache");
  set("XDG_RUNTIME_DIR", dir_.path() / "runtime");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // -displayfd 3 makes Xvfb write the display number it chose, such as "1", which becomes
    // DISPLAY ":1".
    std::string n = start_with_line(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (n.empty()) {
      problem_ = "no X server: Xvfb did not start";
      return;
    }
    ::setenv("DISPLAY", (":" + n).c_str(), 1);
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    std::string address =
        start_with_line({"dbus-daemon", "--session", "--nofork", "--print-address=3"});
    if (address.empty()) {
      problem_ = "no session bus: dbus-daemon did not start";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // Without a watcher the indicator falls back to a tray icon nothing shows.
  if (start_with_line({SNI_WATCHER, "--ready-fd", "3"}).empty()) {
    problem_ = "no status notifier watcher on the session bus";
  }
}

// The X server and the bus end with this process (see start_with_line):
// ending them earlier would end it, as GTK and GDBus quit when they go away.
DesktopEnvironment::~DesktopEnvironment() = default;

std::string DesktopEnvironment::start_with_line(std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(fds[1], 3);
    // Closing a pipe end that already is fd 3 would close the child's fd 3 itself.
    if (fds[0] != 3) ::close(fds[0]);
    if (fds[1] != 3) ::close(fds[1]);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  // Stops at a newline, at end of file, or after 10 s without data; a child that exits without
  // writing answers an empty string, read by callers as failure.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Only the text before the first newline is answered.
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

}  // namespace vokari::test
