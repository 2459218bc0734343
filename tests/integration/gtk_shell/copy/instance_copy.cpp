// A copy of the program as far as its claim and its key monitor: claims as
// Vokari does, runs the real Linux desktop with a key handler installed as
// the push-to-talk monitor installs it, and writes on standard output the
// claim's outcome, "ready" once it hears keys, "press K" and "release K" for
// each key its handler gets, and "shown" for each start that hands over to
// it. The line "busy" on its standard input stands for a take under way
// (answered "busy"), "idle" for its end; the end of its standard input ends
// it as "Afslut" does. Its exit status is the shell's.
//
// usage: instance_copy IDENTIFIER PATIENCE_MS

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/instance_claim.h"
#include "platform/linux/linux_platform.h"
#include "support/claim_outcome.h"

namespace {

using vokari::platform::InstanceClaim;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

struct Copy {
  vokari::platform::LinuxPlatform* platform = nullptr;
  bool busy = false;
  std::string input;
};

gboolean input(gint fd, GIOCondition, gpointer p) {
  auto* copy = static_cast<Copy*>(p);
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    copy->platform->shell().exit(0);
    return G_SOURCE_REMOVE;
  }
  copy->input.append(buffer, static_cast<size_t>(n));
  for (size_t nl; (nl = copy->input.find('\n')) != std::string::npos;) {
    const std::string line = copy->input.substr(0, nl);
    copy->input.erase(0, nl + 1);
    if (line == "busy") say("busy");
    if (line == "busy" || line == "idle") copy->busy = line == "busy";
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vokari::platform;
  if (argc != 3) {
    std::fprintf(stderr, "usage: instance_copy IDENTIFIER PATIENCE_MS\n");
    end(2);
  }
  InstanceClaim::Options options = InstanceClaim::options_from_env(argv[1]);
  options.patience = std::chrono::milliseconds(std::atoi(argv[2]));
  InstanceClaim claim = InstanceClaim::claim(options);
  say(vokari::test::outcome_name(claim.outcome()));
  if (claim.outcome() == InstanceClaim::Outcome::HandedOver) end(0);
  if (claim.outcome() == InstanceClaim::Outcome::GaveUp) end(1);

  AppConfig config;
  config.identifier = argv[1];
  auto desktop = LinuxPlatform::create(std::move(config), std::move(claim));
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().message().c_str());
    end(1);
  }
  Copy copy;
  copy.platform = desktop->get();
  Handlers handlers;
  handlers.setup = [&]() -> vokari::Result<void> {
    auto installed = copy.platform->keys().install([](uint32_t keycode, bool pressed) {
      say((pressed ? "press " : "release ") + std::to_string(keycode));
    }, [](uint32_t) { return false; });
    if (!installed) return std::unexpected(installed.error());
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), input, &copy);
    say("ready");
    return {};
  };
  handlers.reopen = [] { say("shown"); };
  handlers.busy = [&copy] { return copy.busy; };
  end(copy.platform->run(std::move(handlers)));
}
