// Installs what a release feed offers over this program's own file, through
// the program's updater as the running program uses it (the installed path
// from /proc/self/exe), but from a feed on this machine over plain http.
//   e2e_install_update FEED_URL PUBKEY_SETTING CURRENT_VERSION
// Writes "offered VERSION", "notes: NOTES" and "installed", or the error.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "update/updater.h"

int main(int argc, char** argv) {
  using namespace vokari;
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_install_update FEED_URL PUBKEY_SETTING CURRENT_VERSION\n");
    return 2;
  }
  std::error_code ec;
  update::FeedSettings settings;
  settings.config.endpoints = {argv[1]};
  settings.config.pubkey = argv[2];
  settings.config.allow_loopback_http = true;
  settings.current_version = argv[3];
  settings.installed = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto failed = [](const char* step, const Error& e) {
    std::printf("%s failed: %s\n", step, e.message().c_str());
    return 1;
  };
  auto updater = update::FeedUpdaterService(settings).build();
  if (!updater) return failed("build", updater.error());
  auto offer = (*updater)->check();
  if (!offer) return failed("check", offer.error());
  if (!*offer) {
    std::printf("no update\n");
    return 1;
  }
  std::printf("offered %s\nnotes: %s\n", (*offer)->version.c_str(),
              (*offer)->notes.value_or("").c_str());
  std::fflush(stdout);
  if (auto installed = (*updater)->download_and_install(**offer); !installed) {
    return failed("install", installed.error());
  }
  std::printf("installed\n");
  return 0;
}
