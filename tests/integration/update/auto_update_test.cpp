// The automatic-update thread on the fake platform: its sleeps are handed to
// the test, which plays the clock and the takes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/run.h"
#include "support/test_app.h"

namespace vokari {
namespace {

using namespace std::chrono_literals;
using Sleeps = std::vector<std::chrono::milliseconds>;
using Notes = std::vector<std::pair<std::string, std::string>>;

// Thrown by a sleep to end a loop that would run for ever.
struct EndOfTest {};

const std::pair<std::string, std::string> kInstalled = {
    "Vokari er opdateret", "Version 1.0.4 er installeret og tages i brug om et øjeblik."};
const std::pair<std::string, std::string> kReady = {
    "Vokari-opdatering klar", "Version 1.0.4 kan installeres under Generelt → Om & opdateringer."};

// Each test gets a fresh TestApp whose fake updater offers 1.0.4 with notes. Tests change the
// fakes first and then call run_loop, which drives the real loop on the test thread.
class AutoUpdate : public ::testing::Test {
 protected:
  AutoUpdate() { updater().offer = platform::Release{"1.0.4", "Rettelser", "", "u", "s"}; }

  fake::FakeUpdater& updater() { return t.platform.updater_; }
  fake::FakeSleeper& sleeper() { return t.platform.sleeper_; }
  fake::FakeShell& shell() { return t.shell(); }

  // Sleeps until the given number, then ends the loop; `each` sees every sleep.
  void end_after(size_t sleeps, std::function<void(std::chrono::milliseconds, size_t)> each = {}) {
    // slept() already holds the current sleep when this runs, so n counts from 1. The throw comes
    // on sleep sleeps+1, which stays recorded: end_after(2) leaves three entries unless the loop
    // returns first.
    sleeper().on_sleep = [this, sleeps, each](std::chrono::milliseconds d) {
      const size_t n = sleeper().slept().size();
      if (each) each(d, n);
      if (n > sleeps) throw EndOfTest{};
      return true;
    };
  }

  // Runs the loop on this thread until it returns or a sleep ends it; the
  // lines it wrote to standard error.
  std::string run_loop() {
    // Capturing stderr lets each test compare the exact lines the loop wrote. Swallowing EndOfTest
    // makes a loop ended by a sleep count as a normal finish.
    testing::internal::CaptureStderr();
    try {
      run::auto_update_loop(t.app);
    } catch (const EndOfTest&) {
    }
    return testing::internal::GetCapturedStderr();
  }

  // Collects the payloads of every "update-available" event and requires each to be broadcast to
  // all pages ("*").
  std::vector<std::string> update_events() {
    std::vector<std::string> payloads;
    for (const auto& e : shell().events_named("update-available")) {
      EXPECT_EQ(e.target, "*");
      payloads.push_back(e.payload);
    }
    return payloads;
  }

  test::TestApp t;
};

// Traces the happy path: the first sleep is 10s, then the check finds 1.0.4, the event goes out,
// the install runs and the notice is shown, and a 3s sleep comes before the restart. The loop then
// returns by itself, so 10s + 3s = 13s and no third sleep is ever recorded.
TEST_F(AutoUpdate, ANewReleaseWithNoTakeIsAnnouncedInstalledNotifiedAndRestartedAfter13s) {
  updater().on_install = [this] {
    // The pages hear of it before the download starts; nothing is shown yet.
    EXPECT_EQ(update_events().size(), 1u);
    EXPECT_TRUE(shell().notifications.empty());
  };
  // At the second sleep (n == 2, 3s) the installed notice is already up but the restart has not
  // happened yet.
  end_after(2, [this](std::chrono::milliseconds d, size_t n) {
    if (n == 2) {
      EXPECT_EQ(d, 3s);
      EXPECT_EQ(shell().notifications, Notes{kInstalled});
      EXPECT_EQ(shell().restarts.load(), 0);
    }
  });
  EXPECT_EQ(run_loop(), "");
  EXPECT_EQ(sleeper().slept(), (Sleeps{10s, 3s}));
  EXPECT_EQ(update_events(), std::vector<std::string>{R"({"notes":"Rettelser","version":"1.0.4"})"});
  EXPECT_EQ(updater().installed, std::vector<std::string>{"1.0.4"});
  EXPECT_EQ(shell().restarts.load(), 1);
}

TEST_F(AutoUpdate, ATakeInProgressHoldsTheRestartUntilRecordingAndProcessingAreClear) {
  auto& state = t.state();
  updater().on_install = [&] { state.recording = true; };
  // Trace: sleep 1 is 10s, then the install sets recording. Sleep 2 is 2s while recording. At
  // sleep 3, recording ends and busy starts. Sleep 4 is 2s while busy. At sleep 5, busy ends.
  // Sleep 6 is the 3s before the restart. The check above holds the restart back until then.
  end_after(6, [&](std::chrono::milliseconds, size_t n) {
    EXPECT_EQ(shell().restarts.load(), 0);
    if (n == 3) {  // the key is released: the take is processed
      state.recording = false;
      state.busy = true;
    }
    if (n == 5) state.busy = false;
  });
  run_loop();
  EXPECT_EQ(sleeper().slept(), (Sleeps{10s, 2s, 2s, 2s, 2s, 3s}));
  EXPECT_EQ(shell().restarts.load(), 1);
}

// Having no offer, failing to build the updater and failing the check all behave the same: nothing
// is written, sent or shown, and the next pass comes 86400s later.
TEST_F(AutoUpdate, NoUpdateSendsAndShowsNothingAndTheNextCheckIsADayLater) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeUpdater&)> set;
  };
  const Case cases[] = {
      {"up to date", [](fake::FakeUpdater& u) { u.offer.reset(); }},
      {"the updater cannot be built", [](fake::FakeUpdater& u) { u.build_error = "ugyldig nøgle"; }},
      {"the check fails", [](fake::FakeUpdater& u) { u.check_error = "HTTP 500"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate TestApp per case keeps counters and fakes from one case out of the next.
    test::TestApp fresh;
    fresh.platform.updater_.offer = platform::Release{"1.0.4", "", "", "u", "s"};
    c.set(fresh.platform.updater_);
    size_t passes_seen = 0;
    fresh.platform.sleeper_.on_sleep = [&](std::chrono::milliseconds) {
      // The fourth sleep throws, so passes run after sleeps 1, 2 and 3, which gives three builds.
      // This shows the updater is rebuilt on each pass, even when building fails.
      if (++passes_seen > 3) throw EndOfTest{};
      return true;
    };
    testing::internal::CaptureStderr();
    try {
      run::auto_update_loop(fresh.app);
    } catch (const EndOfTest&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fresh.platform.sleeper_.slept(), (Sleeps{10s, 86400s, 86400s, 86400s}));
    EXPECT_EQ(fresh.platform.updater_.builds.load(), 3);
    EXPECT_EQ(fresh.platform.updater_.installs.load(), 0);
    EXPECT_TRUE(fresh.shell().events().empty());
    EXPECT_TRUE(fresh.shell().notifications.empty());
    EXPECT_EQ(fresh.shell().restarts.load(), 0);
  }
}

// With no notes, the payload carries "". Each pass writes one error line, shows the ready notice
// instead of the installed one, and waits 86400s.
TEST_F(AutoUpdate, AFailedInstallationIsReportedTwiceAndTriedAgainNextDay) {
  updater().offer->notes.reset();
  updater().install_error = "opdateringens signatur passer ikke til filen";
  // The third sleep throws, so exactly two passes run.
  end_after(2);
  const std::string lines = run_loop();
  const std::string line =
      "Vokari: automatisk opdatering fejlede: opdateringens signatur passer ikke til filen\n";
  EXPECT_EQ(lines, line + line);
  EXPECT_EQ(sleeper().slept(), (Sleeps{10s, 86400s, 86400s}));
  // The event went out both times, with no notes as "".
  EXPECT_EQ(update_events(), std::vector<std::string>(2, R"({"notes":"","version":"1.0.4"})"));
  EXPECT_EQ(shell().notifications, (Notes{kReady, kReady}));
  EXPECT_EQ(updater().installs.load(), 2);
  EXPECT_EQ(shell().restarts.load(), 0);
}

// The failed restart's error is written and the loop returns at once, so there is no sleep after
// the 3s wait and only one check.
TEST_F(AutoUpdate, ARestartThatFailsIsWrittenAndTheLoopEnds) {
  shell().restart_error = "genstart mislykkedes: Permission denied";
  end_after(5);
  EXPECT_EQ(run_loop(), "Vokari: genstart mislykkedes: Permission denied\n");
  EXPECT_EQ(sleeper().slept(), (Sleeps{10s, 3s}));
  EXPECT_EQ(updater().checks.load(), 1);
}

}  // namespace
}  // namespace vokari
