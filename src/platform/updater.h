#pragma once
// The updater: finds a newer release on the feed, downloads it, checks its
// minisign signature against the configured key and installs it in place.
// Its calls block; they run on the automatic-update thread or the pool.

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace vokari::platform {

// A release newer than the running program, as the feed describes it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;  // as the feed writes it; empty when it has none
  std::string url;       // the package
  std::string signature;  // the package's minisign signature
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Fetches the release document; none when it offers no newer version.
  virtual Result<std::optional<Release>> check() = 0;
  // Downloads the package, verifies it (its signature, and that the signed
  // comment names this version and machine) and replaces the installed
  // program once the new one has started here and answered with this
  // version. On failure the installed program is unchanged.
  virtual Result<void> download_and_install(const Release& release) = 0;
};

class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // An updater for the manifest's endpoint and key; a malformed one fails.
  virtual Result<std::unique_ptr<Updater>> build() = 0;
};

}  // namespace vokari::platform
