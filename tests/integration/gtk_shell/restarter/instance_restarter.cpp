// A program that claims to be the one running copy as Vokari does, with the
// real shell, and restarts itself through the shell as an update does.
//
// usage: instance_restarter IDENTIFIER PATIENCE_MS
// Claims (it must hold the claim), runs the shell, says "ready" on standard
// output, and at the first line on its standard input restarts. The restarted run claims again and writes its
// claim's outcome on standard output: held, handed-over or unclaimed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/instance_claim.h"
#include "support/claim_outcome.h"

namespace {

using vokari::platform::InstanceClaim;

constexpr const char* kRestarted = "VOKARI_TEST_RESTARTED";

[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vokari::platform;
  if (argc != 3) {
    std::fprintf(stderr, "usage: instance_restarter IDENTIFIER PATIENCE_MS\n");
    end(2);
  }
  InstanceClaim::Options options = InstanceClaim::options_from_env(argv[1]);
  options.patience = std::chrono::milliseconds(std::atoi(argv[2]));
  InstanceClaim claim = InstanceClaim::claim(options);
  if (std::getenv(kRestarted) != nullptr) {
    std::printf("%s\n", vokari::test::outcome_name(claim.outcome()));
    end(0);
  }
  if (claim.outcome() != InstanceClaim::Outcome::Held) end(3);

  AppConfig config;
  config.identifier = argv[1];
  auto shell = GtkShell::create(std::move(config), read_own_process(), std::move(claim));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message().c_str());
    end(1);
  }
  Handlers handlers;
  handlers.setup = [&]() -> vokari::Result<void> {
    std::printf("ready\n");
    std::fflush(stdout);
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
    ::setenv(kRestarted, "1", 1);
    auto restarted = (*shell)->restart();
    return std::unexpected(restarted.error());
  };
  end((*shell)->run(std::move(handlers)));
}
