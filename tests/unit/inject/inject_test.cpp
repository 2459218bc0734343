/*
 * Tests inject::inject_text, which pastes text into the front application through the clipboard.
 * It saves the current clipboard, writes the text marked concealed, and presses Ctrl+V on the main
 * thread. It then waits for the paste to be read and restores the saved text with its own
 * concealed flag. The tests run on fake::FakePlatform, whose desktop records pasted texts and key
 * events, offers hooks around the paste, and can fail each step. TearDown drains the main-thread
 * queue so no posted work outlives the fixture.
 */
#include "inject/inject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "state/app.h"

namespace vokari {
namespace {

using Keys = std::vector<std::string>;
// The key events one paste produces, in order.
const Keys kPasteKeys{"down ctrl", "click v", "up ctrl"};

class InjectTest : public ::testing::Test {
 protected:
  fake::FakeDesktop& desk() { return platform.desktop_; }
  void set_clipboard(std::optional<std::string> text, bool concealed = false) {
    // The fake desktop's mutex is taken because inject_text may touch the desktop from other
    // threads.
    std::lock_guard lock(desk().mutex);
    desk().text = std::move(text);
    desk().concealed = concealed;
  }
  std::optional<std::string> clipboard() {
    std::lock_guard lock(desk().mutex);
    return desk().text;
  }
  void TearDown() override { platform.shell_.main.drain(); }

  fake::FakePlatform platform;
  App app{platform};
};

TEST_F(InjectTest, PastesConcealedThenRestoresTheSavedTextWithItsOwnMarker) {
  // A password copied from a password manager must stay out of clipboard
  // managers' history when it comes back.
  for (bool saved_concealed : {false, true}) {
    SCOPED_TRACE(saved_concealed ? "saved text concealed" : "saved text plain");
    fake::FakePlatform p;
    App a{p};
    p.desktop_.text = "gammel tekst";
    p.desktop_.concealed = saved_concealed;
    std::optional<bool> concealed_at_paste;
    p.desktop_.after_paste = [&] {
      std::lock_guard lock(p.desktop_.mutex);
      concealed_at_paste = p.desktop_.concealed;
    };

    ASSERT_TRUE(inject::inject_text(a, "Hej verden"));

    // At paste time the text was marked concealed. Afterwards the saved text returns with the flag
    // it had before.
    EXPECT_EQ(p.desktop_.pasted, std::vector<std::string>{"Hej verden"});
    EXPECT_EQ(p.desktop_.key_log, kPasteKeys);
    EXPECT_EQ(concealed_at_paste, true);
    EXPECT_EQ(p.desktop_.text, "gammel tekst");
    EXPECT_EQ(p.desktop_.concealed, saved_concealed);
    p.shell_.main.drain();
  }
}

// The application in front fetches the text some time after Ctrl+V, late
// when its main loop was busy as the key came; the clipboard must still hold
// it then.
TEST_F(InjectTest, TheRestoreWaitsForAnApplicationThatReadsLate) {
  // Even a 2500 ms late read gets the dictated text before the old text comes back.
  for (auto delay : {std::chrono::milliseconds(10), std::chrono::milliseconds(300),
                     std::chrono::milliseconds(900), std::chrono::milliseconds(2500)}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    fake::FakePlatform p;
    App a{p};
    p.desktop_.text = "gammel";
    p.desktop_.read_delay = delay;
    ASSERT_TRUE(inject::inject_text(a, "diktat"));
    EXPECT_EQ(p.desktop_.pasted, std::vector<std::string>{"diktat"});
    EXPECT_EQ(p.desktop_.text, "gammel");
    p.shell_.main.drain();
  }
}

// An application that never takes the paste: the wait for it ends, and the
// user's text comes back.
TEST_F(InjectTest, AnApplicationThatNeverReadsGetsTheClipboardRestoredAllTheSame) {
  // inject_text still succeeds. The keys were sent and nothing was pasted, yet both the text and
  // the concealed flag come back.
  set_clipboard("gammel", true);
  desk().takes_paste = false;
  ASSERT_TRUE(inject::inject_text(app, "diktat"));
  EXPECT_EQ(desk().key_log, kPasteKeys);
  EXPECT_TRUE(desk().pasted.empty());
  EXPECT_EQ(clipboard(), "gammel");
  EXPECT_TRUE(desk().concealed);
}

TEST_F(InjectTest, ClipboardWithoutTextIsClearedAfterwards) {
  // A clipboard that held no text ends with no text, rather than keeping the dictation.
  set_clipboard(std::nullopt);
  ASSERT_TRUE(inject::inject_text(app, "tekst"));
  EXPECT_EQ(desk().pasted, std::vector<std::string>{"tekst"});
  EXPECT_EQ(clipboard(), std::nullopt);
}

TEST_F(InjectTest, ACopyMadeBeforeTheRestoreStays) {
  set_clipboard("gammel");
  // This simulates a copy made between the paste and the restore. The restore leaves that copy in
  // place.
  desk().after_paste = [&] {
    std::lock_guard lock(desk().mutex);
    desk().text = "kopieret imens";
  };
  ASSERT_TRUE(inject::inject_text(app, "diktat"));
  EXPECT_EQ(clipboard(), "kopieret imens");
}

TEST_F(InjectTest, LineBreaksArePastedUnchangedInOneKeystroke) {
  // Line breaks, a tab and multi-byte characters all travel as one clipboard text with a single
  // Ctrl+V.
  const std::string text = "linje 1\nlinje 2\r\n\tlinje 3 — æøå";
  ASSERT_TRUE(inject::inject_text(app, text));
  EXPECT_EQ(desk().pasted, std::vector<std::string>{text});
  EXPECT_EQ(desk().key_log, kPasteKeys);
}

TEST_F(InjectTest, FailuresAnswerTheirTextAndRestore) {
  struct Case {
    std::string name;
    std::function<void(fake::FakePlatform&)> arrange;
    std::string error;
    std::optional<std::string> clipboard_after;
    Keys keys;
  };
  // Every case fails before any key is pressed, so the clipboard still holds "gammel",
  // unconcealed, with no keys logged and nothing pasted. Messages from lower layers appear after a
  // prefix.
  const std::vector<Case> cases = {
      {"open fails", [](auto& p) { p.desktop_.fail_open = true; }, "clipboard unavailable",
       "gammel", {}},
      // What could not be read could not be put back: nothing is written.
      {"the saving read cannot reach the clipboard", [](auto& p) { p.desktop_.fail_save = true; },
       "clipboard unreachable", "gammel", {}},
      {"write fails", [](auto& p) { p.desktop_.fail_write = true; }, "clipboard write failed",
       "gammel", {}},
      {"main thread refused", [](auto& p) { p.shell_.refuse_main = true; },
       "kunne ikke køre paste på hovedtråden: main thread refused", "gammel", {}},
      {"no synthesiser", [](auto& p) { p.desktop_.fail_synth = true; },
       "paste fejlede: kunne ikke initialisere tastatur: no keyboard", "gammel", {}},
      {"key event fails", [](auto& p) { p.desktop_.fail_key = "key refused"; },
       "paste fejlede: key refused", "gammel", {}},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    App a{p};
    p.desktop_.text = "gammel";
    c.arrange(p);
    auto r = inject::inject_text(a, "diktat");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(p.desktop_.text, c.clipboard_after) << c.name;
    EXPECT_FALSE(p.desktop_.concealed) << c.name;
    EXPECT_EQ(p.desktop_.key_log, c.keys) << c.name;
    EXPECT_TRUE(p.desktop_.pasted.empty()) << c.name;
    p.shell_.main.drain();
  }
}

TEST_F(InjectTest, ABusyMainThreadTimesOutAndTheLateKeystrokeIsNeverSent) {
  set_clipboard("gammel");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // This blocks the main thread until release is set, so the paste task posted by inject_text
  // waits behind it.
  platform.shell_.main.post([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  });

  auto r = inject::inject_text(app, "diktat");
  ASSERT_FALSE(r);
  // The wait for the main thread runs out, and the clipboard is restored before the call returns.
  EXPECT_EQ(r.error().message(), "paste timeout");
  EXPECT_EQ(clipboard(), "gammel");

  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The take has given up: the restored clipboard (perhaps a password) must
  // not be pasted into whatever has the focus now.
  platform.shell_.main.drain();
  EXPECT_TRUE(desk().key_log.empty());
  EXPECT_TRUE(desk().pasted.empty());
}

TEST_F(InjectTest, AKeystrokeBegunBeforeTheDeadlineIsWaitedForBeforeTheRestore) {
  set_clipboard("gammel");
  // The main thread takes up the keystroke in time but is slow to press it.
  desk().before_keys = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3300)); };
  ASSERT_TRUE(inject::inject_text(app, "diktat"));
  EXPECT_EQ(desk().key_log, kPasteKeys);
  EXPECT_EQ(desk().pasted, std::vector<std::string>{"diktat"});
  EXPECT_EQ(clipboard(), "gammel");
}

TEST_F(InjectTest, ConcurrentPastesSerialiseEachWithItsOwnSaveAndRestore) {
  set_clipboard("original");
  std::vector<std::string> seen_at_paste;
  desk().after_paste = [&] {
    std::lock_guard lock(desk().mutex);
    seen_at_paste.push_back(*desk().text);
  };
  // Two pastes run at once. Each must see its own text on the clipboard at paste time, and their
  // key events must not interleave.
  std::thread first([&] { EXPECT_TRUE(inject::inject_text(app, "første")); });
  std::thread second([&] { EXPECT_TRUE(inject::inject_text(app, "anden")); });
  first.join();
  second.join();

  ASSERT_EQ(desk().pasted.size(), 2u);
  EXPECT_EQ(desk().pasted, seen_at_paste);
  EXPECT_NE(desk().pasted[0], desk().pasted[1]);
  Keys both = kPasteKeys;
  both.insert(both.end(), kPasteKeys.begin(), kPasteKeys.end());
  EXPECT_EQ(desk().key_log, both);
  // The second paste saved what the first had restored.
  EXPECT_EQ(clipboard(), "original");
}

TEST_F(InjectTest, SendPastePressesControlVOnTheMainThread) {
  Result<void> r;
  // send_paste only presses the keys, and it is run synchronously on the main thread.
  platform.shell_.main.run_sync([&] { r = inject::send_paste(app); });
  ASSERT_TRUE(r);
  EXPECT_EQ(desk().key_log, kPasteKeys);
}

}  // namespace
}  // namespace vokari
