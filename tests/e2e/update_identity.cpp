// The identity of the updater's end-to-end builds: the version and key they
// were built with, plain http to this machine, and the feed that the run
// serves (its URL in VOKARI_E2E_FEED). Never linked into the program.

#include <cstdlib>
#include <string>

#include "app/identity.h"

namespace vokari::build {

const Identity& identity() {
  static const Identity kIdentity{VOKARI_E2E_VERSION, [] {
                                    const char* feed = std::getenv("VOKARI_E2E_FEED");
                                    return std::string(feed != nullptr ? feed : "");
                                  }(),
                                  VOKARI_E2E_PUBKEY, true};
  return kIdentity;
}

}  // namespace vokari::build
