// A start of the program as far as its claim to be the one running copy:
// claims as Vokari does, in $XDG_RUNTIME_DIR, and writes the claim's outcome
// on standard output (held, handed-over, unclaimed or gave-up). A start that
// runs then serves the starts after it on the default main context, writing
// "shown" for each, until its standard input ends.
//
// usage: instance_starter IDENTIFIER PATIENCE_MS

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/instance_claim.h"
#include "support/claim_outcome.h"

namespace {

using vokari::platform::InstanceClaim;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

gboolean input(gint fd, GIOCondition, gpointer loop) {
  char buffer[64];
  if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: instance_starter IDENTIFIER PATIENCE_MS\n");
    return 2;
  }
  InstanceClaim::Options options = InstanceClaim::options_from_env(argv[1]);
  options.patience = std::chrono::milliseconds(std::atoi(argv[2]));
  InstanceClaim claim = InstanceClaim::claim(options);
  say(vokari::test::outcome_name(claim.outcome()));
  if (claim.outcome() == InstanceClaim::Outcome::HandedOver) return 0;
  if (claim.outcome() == InstanceClaim::Outcome::GaveUp) return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  claim.serve([] { say("shown"); });
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), input, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
