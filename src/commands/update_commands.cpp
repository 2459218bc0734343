// check_update and install_update: the updater's calls block, so both run on
// the pool for blocking work.

#include <memory>
#include <optional>

#include "commands/handlers.h"
#include "state/app.h"

namespace vokari::commands {

namespace {

// One updater built for one call, with the release its check found; an empty release means nothing
// newer is offered.
struct Found {
  std::unique_ptr<platform::Updater> updater;
  std::optional<platform::Release> release;
};

// Builds a fresh updater and checks at once, so each command sees the current state; a failure of
// either step passes up unchanged.
Result<Found> build_and_check(App& app) {
  auto updater = app.platform().updater().build();
  if (!updater) return fail(std::move(updater.error()));
  auto release = (*updater)->check();
  if (!release) return fail(std::move(release.error()));
  return Found{std::move(*updater), std::move(*release)};
}

}  // namespace

// ordered_json keeps insertion order, so the object always reads version, then notes.
void to_json(ordered_json& j, const UpdateInfo& u) {
  j = ordered_json::object();
  j["version"] = u.version;
  j["notes"] = u.notes;
}

Result<std::optional<UpdateInfo>> check_update(App& app) {
  auto found = build_and_check(app);
  if (!found) return fail(std::move(found.error()));
  // Nothing to update is a success that carries an empty optional, not an error.
  if (!found->release) return std::optional<UpdateInfo>();
  // Missing notes become an empty text.
  return UpdateInfo{found->release->version, found->release->notes.value_or("")};
}

Result<bool> install_update(App& app) {
  auto found = build_and_check(app);
  if (!found) return fail(std::move(found.error()));
  // Nothing to install answers false before any download or restart.
  if (!found->release) return false;
  if (auto installed = found->updater->download_and_install(*found->release); !installed) {
    return fail(std::move(installed.error()));
  }
  // At once: a take in progress is cut off.
  if (auto restarted = app.shell().restart(); !restarted) return fail(std::move(restarted.error()));
  return true;
}

}  // namespace vokari::commands
