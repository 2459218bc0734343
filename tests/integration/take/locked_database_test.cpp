// Another program holding the database file's lock while the program runs: the
// main thread never waits long for it, and what a take writes is written once
// the lock is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "rig.h"
#include "support/main_loop_watch.h"
#include "support/other_program.h"
#include "support/page_call.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;


TEST(LockedDatabase, TheMainThreadGoesOnWhileATakeWaitsForAnotherProgramsWriteLock) {
  Rig rig;
  rig.api.reply("POST", "/audio/transcriptions", StubServer::transcript(" hej verden "));
  rig.api.reply("POST", "/chat/completions", StubServer::chat("Hej verden."));
  OtherProgram other(rig.t.dir.path() / "data" / "vokari.sqlite");
  MainLoopWatch watch(rig.t.shell().main);

  other.hold_write_lock(3s);
  rig.take(tone(1.0));
  // The text arrives while the take's usage and history rows wait for the lock.
  ASSERT_TRUE(eventually([&] { return !rig.pasted().empty(); }));
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM history"), 0);

  // Meanwhile the page reads the settings and switches "Rens tekst med AI" off.
  EXPECT_EQ(call_command(rig.t, "get_settings").value()["clean_enabled"], "true");
  const CallResult saved =
      call_command(rig.t, "update_setting", {{"key", "clean_enabled"}, {"value", "false"}});

  other.wait_released();
  rig.t.settle();
  EXPECT_LE(watch.stop(), kMainLoopBound);

  // Nothing of the take is lost.
  EXPECT_EQ(rig.pasted(), Strings{"Hej verden."});
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM history WHERE raw_text = 'hej verden' AND "
                        "processed_text = 'Hej verden.'"),
            1);
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM usage WHERE request_type = 'transcribe'"), 1);
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM usage WHERE request_type = 'clean'"), 1);

  // The setting is stored, or its command said it was not.
  if (saved.ok()) {
    EXPECT_EQ(rig.t.setting("clean_enabled"), "false");
  } else {
    EXPECT_EQ(saved.error(), "Databasen er optaget af et andet program. Prøv igen om lidt.");
    EXPECT_EQ(rig.t.setting("clean_enabled"), "true");
  }
}

// Whatever keeps a take's reads out for longer than the main thread may wait
// (here a worker in the middle of a long hold), the take goes by the
// settings as last read or stored, not by the defaults.
TEST(LockedDatabase, ATakeThatCannotReadItsSettingsGoesByTheLastKnown) {
  Rig rig;
  rig.api.reply("POST", "/audio/transcriptions", StubServer::transcript(""));
  rig.take(tone(0.5));
  rig.t.settle();
  ASSERT_EQ(rig.t.platform.sound_.played().size(), 2u);  // start and stop, as stored
  for (const auto& [key, value] : {std::pair{"sound_feedback", "false"},
                                   std::pair{"indicator_pos", "top-center"}}) {
    ASSERT_TRUE(call_command(rig.t, "update_setting", {{"key", key}, {"value", value}}).ok());
  }
  rig.indicator().clear_ops();

  std::atomic<bool> held{false};
  std::thread worker([&] {
    auto db = rig.t.state().db.lock();
    held = true;
    std::this_thread::sleep_for(1500ms);
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  rig.begin();
  rig.feed(tone(0.5));
  rig.end();
  worker.join();
  rig.t.settle();

  EXPECT_EQ(rig.t.platform.sound_.played().size(), 2u);  // none of this take
  EXPECT_EQ(rig.indicator().ops().at(0), "position=540,37");
}

}  // namespace
}  // namespace vokari::test
