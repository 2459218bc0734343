// The automatic-update thread.

#include <chrono>
#include <string>

#include "app/run.h"
#include "core/diag.h"
#include "core/json.h"
#include "state/app.h"

namespace vokari::run {

namespace {

using namespace std::chrono_literals;

// The first check comes 10 s after the thread starts.
constexpr auto kFirstCheck = 10s;
// A pass that found nothing or failed waits one day before the next.
constexpr auto kBetweenPasses = 86400s;
constexpr auto kTakePoll = 2s;
constexpr auto kBeforeRestart = 3s;

// One check, and the installation of what it found. True once the program
// has been restarted.
bool update_pass(App& app) {
  auto updater = app.platform().updater().build();
  // No updater, a failed check and an empty result all lead to false, and so to a day's wait.
  if (!updater) return false;
  auto found = (*updater)->check();
  if (!found || !*found) return false;
  const platform::Release& release = **found;

  platform::Shell& shell = app.shell();
  (void)shell.emit_all("update-available",
                       dump(json{{"version", release.version},
                                 {"notes", release.notes.value_or("")}}));
  auto installed = (*updater)->download_and_install(release);
  // The failure is logged, and the notice points to installing by hand from the settings.
  if (!installed) {
    diag::line("automatisk opdatering fejlede: " + installed.error().message());
    (void)shell.notify("Vokari-opdatering klar",
                       "Version " + release.version +
                           " kan installeres under Generelt → Om & opdateringer.");
    return false;
  }
  (void)shell.notify("Vokari er opdateret",
                     "Version " + release.version +
                         " er installeret og tages i brug om et øjeblik.");
  state::AppState& state = app.state();
  platform::Sleeper& sleeper = app.platform().sleeper();
  while (state.recording.load() || state.busy.load()) sleeper.sleep_for(kTakePoll);
  sleeper.sleep_for(kBeforeRestart);
  // A failed restart is only logged; the pass still returns true, so the loop ends without
  // checking again.
  if (auto restarted = shell.restart(); !restarted) diag::line(restarted.error().message());
  return true;
}

}  // namespace

void auto_update_loop(App& app) {
  platform::Sleeper& sleeper = app.platform().sleeper();
  sleeper.sleep_for(kFirstCheck);
  while (!update_pass(app)) sleeper.sleep_for(kBetweenPasses);
}

}  // namespace vokari::run
