/*
 * Starts the program and hands control to the desktop event loop. The manifest is built and
 * validated on a thread with an 8 MiB stack and joined before use; the embedded pages are then
 * attached. Next the single-instance claim may end this copy, the Linux platform is created from
 * the config and the claim, and the handlers route setup, window events, page calls, reopening and
 * the busy check to the `App`. Every ending goes through `end_process`; setup failures use code
 * 101.
 */
#include "app/run.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "actions/actions.h"
#include "app/manifest.h"
#include "commands/commands.h"
#include "core/diag.h"
#include "core/ending.h"
#include "platform/linux/linux_platform.h"
#include "state/app.h"

namespace vokari::run {

namespace {

constexpr size_t kManifestStack = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;

[[noreturn]] void stop(const std::string& message, int code) {
  diag::raw_line(message);
  end_process(code);
}

// Carries the result across the thread; an empty `error` means the config is valid.
struct ManifestJob {
  platform::AppConfig config;
  std::string error;
};

// Exceptions are caught here, since one escaping a thread's start routine ends the program. The
// text comes back through `error` instead.
void* build_manifest_job(void* p) {
  auto* job = static_cast<ManifestJob*>(p);
  try {
    job->config = app::build_manifest();
    if (auto valid = app::validate_manifest(job->config); !valid) {
      job->error = valid.error().message();
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

platform::AppConfig manifest_on_big_stack() {
  ManifestJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kManifestStack) != 0 ||
      pthread_create(&thread, &attr, &build_manifest_job, &job) != 0) {
    stop("unable to create thread with 8MiB stack", kFatalExit);
  }
  pthread_attr_destroy(&attr);
  // `job` lives on this function's stack, so the join must come before it is read or returned.
  pthread_join(thread, nullptr);
  if (!job.error.empty()) {
    diag::line("the application context failed during creation: " + job.error);
    end_process(kFatalExit);
  }
  return std::move(job.config);
}

}  // namespace

void run() {
  platform::AppConfig config = manifest_on_big_stack();
  config.assets = app::embedded_assets();

  using platform::InstanceClaim;
  // The claim is settled before the platform exists and is then moved into it.
  InstanceClaim claim = InstanceClaim::claim(InstanceClaim::options_from_env(config.identifier));
  // The copy that runs has shown itself: end before anything is opened.
  if (claim.outcome() == InstanceClaim::Outcome::HandedOver) end_process(0);
  // `GaveUp` ends with code 1, apart from the 101 of setup failures.
  if (claim.outcome() == InstanceClaim::Outcome::GaveUp) end_process(1);

  auto desktop = platform::LinuxPlatform::create(std::move(config), std::move(claim));
  if (!desktop) {
    stop("error while running Vokari application: " + desktop.error().message(), kFatalExit);
  }
  App app(**desktop);
  platform::Handlers handlers;
  handlers.setup = [&app] { return setup(app); };
  handlers.on_window_event = [&app](const std::string& label, platform::WindowEvent event) {
    return on_window_event(app, label, event);
  };
  handlers.invoke = [&app](platform::Invocation&& call) {
    return invoke_handler(app, std::move(call));
  };
  handlers.reopen = [&app] { actions::show_settings_window(app); };
  // The same two flags the update thread waits on before it restarts.
  handlers.busy = [&app] { return app.state().recording.load() || app.state().busy.load(); };
  int code = (*desktop)->run(std::move(handlers));
  // Detached threads of the program still hold the state: end here, without
  // unwinding what they use.
  end_process(code);
}

}  // namespace vokari::run
