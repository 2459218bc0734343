#pragma once
// The updater over the release feed: libcurl for the document and the
// package, libsodium for the signature, and the atomic install.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/app_config.h"
#include "platform/updater.h"
#include "update/feed.h"
#include "update/install.h"

namespace vokari::update {

struct FeedLimits {
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds document_timeout{30};
  std::chrono::seconds package_timeout{600};
  uint64_t max_document = 1ull << 20;
  uint64_t max_package = 256ull << 20;
  long max_redirects = 5;
  InstallLimits install{};
};

struct FeedSettings {
  platform::UpdaterConfig config;
  std::string current_version;
  // The installed executable: the path read at start.
  std::filesystem::path installed;
  // A name of the file this process was started from; an update replaces
  // the installed executable only while it is still that file.
  std::filesystem::path started_from = "/proc/self/exe";
  Target target = this_target();
  FeedLimits limits{};
};

class FeedUpdaterService : public platform::UpdaterService {
 public:
  explicit FeedUpdaterService(FeedSettings settings) : settings_(std::move(settings)) {}
  Result<std::unique_ptr<platform::Updater>> build() override;

 private:
  FeedSettings settings_;
};

}  // namespace vokari::update
