#pragma once
// What one build of the program is: its version, and where and with which
// key it looks for the next release. Each executable links exactly one
// definition: the program's comes from the build settings, a test build of
// the updater carries its own.

#include <string>

namespace vokari::build {

struct Identity {
  std::string version;
  std::string update_endpoint;
  std::string update_pubkey;  // base64 of a minisign public-key file
  bool update_loopback_http = false;
};

const Identity& identity();

}  // namespace vokari::build
