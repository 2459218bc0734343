// A take from recorder::begin to its outcome, on the fake desktop with the
// stub API server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "core/clock.h"
#include "recorder/lifecycle.h"
#include "recorder/prepare.h"
#include "support/manual_clock.h"
#include "support/stub_server.h"
#include "support/test_app.h"
#include "tray/tray.h"
#include "support/eventually.h"
#include "rig.h"

namespace vokari {
namespace {

using namespace std::chrono_literals;
using state::Intent;
using Strings = std::vector<std::string>;

// Each entry of played() is the byte size of a sound; both the start and the stop sound have this
// size.
constexpr size_t kSoundBytes = 15038;  // the start and the stop sound alike

using test::eventually;
using test::Rig;
using test::silence;
using test::tone;

// Builds the exact payload of a "status" event. A missing detail or action becomes JSON null, and
// the text is compared as a whole, so the key order counts.
std::string status(const char* state, const char* detail = nullptr,
                   const char* action = nullptr) {
  json j = {{"state", state},
            {"detail", detail ? json(detail) : json(nullptr)},
            {"action", action ? json(action) : json(nullptr)}};
  return dump(j);
}

// Each test gets a fresh Rig, with its own program and stub server.
class TakeTest : public ::testing::Test {
 protected:
  Rig rig;
};

TEST_F(TakeTest, DictationFromKeyDownToThePaste) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(" hej verden "));
  rig.api.reply("POST", "/chat/completions", test::StubServer::chat("Hej verden."));
  {
    std::lock_guard lock(rig.t.platform.desktop_.mutex);
    // Text already on the desktop before the take; it is checked again after the paste.
    rig.t.platform.desktop_.text = "det gamle";
  }

  rig.begin();
  // Right after the key goes down the microphone is not live yet, so the status is "preparing".
  EXPECT_EQ(rig.status_text(), "Et øjeblik…");
  // The order in which the indicator is placed, made click-through, put on every workspace, shown
  // and kept on top.
  EXPECT_EQ(rig.indicator().ops(),
            (Strings{"position=540,824", "ignore_cursor=1", "all_workspaces=1", "show", "on_top=1"}));
  rig.feed(tone(1.0));
  // "recording" comes only once samples reach the input stream.
  ASSERT_TRUE(eventually([&] { return rig.status_text() == "Optager…"; }));
  rig.end();
  EXPECT_EQ(rig.status_text(), "Behandler…");
  // The take stays busy until its pipeline has finished.
  EXPECT_TRUE(rig.t.state().busy);
  rig.t.settle();

  EXPECT_EQ(rig.pasted(), Strings{"Hej verden."});
  EXPECT_EQ(rig.statuses(),
            (Strings{status("preparing"), status("recording"), status("processing"), status("idle")}));
  EXPECT_EQ(rig.status_text(), "Klar");
  EXPECT_FALSE(rig.t.state().busy);
  EXPECT_FALSE(rig.indicator().visible);
  // The indicator ends hidden and click-through again.
  EXPECT_TRUE(rig.indicator().ignore_cursor);
  EXPECT_EQ(rig.t.platform.sound_.played().size(), 2u);  // start, then stop
  {
    std::lock_guard lock(rig.t.platform.desktop_.mutex);
    // After the paste the desktop text is "det gamle" again.
    EXPECT_EQ(rig.t.platform.desktop_.text, "det gamle");
  }

  // The warm-up came first, then the upload, then the clean-up.
  auto requests = rig.api.requests();
  // Exactly three requests: the GET /models warm-up, the upload and the clean-up.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/models");
  for (const auto& r : requests) EXPECT_EQ(r.authorization, "Bearer sk-test-123");

  const auto& upload = requests[1];
  EXPECT_EQ(upload.path, "/audio/transcriptions");
  Strings names;
  for (const auto& p : upload.parts) names.push_back(p.name);
  // The order of the multipart parts; the indexes used below depend on it.
  EXPECT_EQ(names, (Strings{"model", "response_format", "file", "language", "prompt"}));
  EXPECT_EQ(upload.parts[0].data, "gpt-transcribe");
  EXPECT_EQ(upload.parts[2].filename, "audio.wav");
  EXPECT_EQ(upload.parts[2].content_type, "audio/wav");
  const std::string& wav = upload.parts[2].data;
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Bytes 24 and 25 hold the low half of the WAV sample rate. The tone was fed at 48 kHz, yet the
  // upload carries 16000 Hz.
  EXPECT_EQ(static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8, 16000);
  EXPECT_EQ(upload.parts[3].data, "da");
  EXPECT_EQ(upload.parts[4].data, "Dansk tale.");

  const auto& chat = requests[2];
  EXPECT_EQ(chat.path, "/chat/completions");
  EXPECT_EQ(chat.content_type, "application/json");
  auto body = json::parse(chat.body);
  EXPECT_EQ(body["model"], "gpt-4.1-mini");
  // The user message carries the transcript " hej verden " with its surrounding spaces trimmed.
  EXPECT_EQ(body["messages"][1]["content"], "hej verden");
  EXPECT_EQ(body["messages"][1]["role"], "user");

  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM usage WHERE request_type='transcribe'"), 1);
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM history"), 1);
  EXPECT_FALSE(rig.t.shell().events_named("usage").empty());
  EXPECT_FALSE(rig.t.shell().events_named("level").empty());
}

TEST_F(TakeTest, TheMenuBarItemFollowsEachStatus) {
  // A slow upload keeps "processing" up while the menu is read.
  auto slow = test::StubServer::transcript("");
  // The 500 ms delay keeps "processing" up long enough for the tooltip to be read.
  slow.delay = 500ms;
  rig.api.reply("POST", "/audio/transcriptions", slow);
  // The tray is built on the main thread and stored in the state, so status changes reach it.
  rig.t.on_main([&] {
    auto item = tray::build(rig.t.app);
    ASSERT_TRUE(item);
    rig.t.state().tray.set(std::move(*item));
  });
  fake::FakeStatusItem* item = rig.t.shell().status_item;
  ASSERT_NE(item, nullptr);
  // Drains the main loop first, so queued tooltip updates are applied before the tooltip is read.
  auto tooltip = [&] {
    rig.t.shell().main.drain();
    std::lock_guard lock(item->mutex);
    return item->tooltip;
  };

  rig.begin();
  EXPECT_EQ(tooltip(), "Vokari — Et øjeblik…");
  rig.feed(tone(0.5));
  ASSERT_TRUE(eventually([&] { return tooltip() == "Vokari — Optager…"; }));
  rig.end();
  EXPECT_EQ(tooltip(), "Vokari — Behandler…");
  rig.t.settle();
  EXPECT_EQ(tooltip(), "Vokari — Klar");

  // An error shows "Fejl" while it is held.
  rig.api.reply("POST", "/audio/transcriptions", test::StubReply{.status = 500, .body = "x"});
  rig.take(tone(0.5));
  ASSERT_TRUE(eventually([&] { return tooltip() == "Vokari — Fejl"; }));
  rig.t.settle();
  EXPECT_EQ(tooltip(), "Vokari — Klar");
}

TEST_F(TakeTest, ListeningOffStartsNothingAndAnEndWithoutATakeDoesNothing) {
  // With listening off, a key press starts no take.
  rig.t.state().listening = false;
  rig.begin();
  rig.end();
  rig.t.settle();
  // No take was counted, no event or indicator operation happened, no sound played and no warm-up
  // was sent.
  EXPECT_EQ(rig.t.state().take_counter, 0u);
  EXPECT_TRUE(rig.t.shell().events().empty());
  EXPECT_TRUE(rig.indicator().ops().empty());
  EXPECT_TRUE(rig.t.platform.sound_.played().empty());
  EXPECT_EQ(rig.api.count("/models"), 0u);
}

TEST_F(TakeTest, AShortTakeBeforeTheMicrophoneIsLiveSkipsStartSoundAndRecording) {
  // No samples: the take ends before the microphone is live.
  rig.take({});
  rig.t.settle();
  EXPECT_EQ(rig.status_states(), (Strings{"preparing", "processing", "idle"}));
  // Only the stop sound plays, and nothing is uploaded or counted as usage.
  EXPECT_EQ(rig.t.platform.sound_.played().size(), 1u);  // the stop sound
  EXPECT_EQ(rig.api.count("/audio/transcriptions"), 0u);
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM usage"), 0);
}

TEST_F(TakeTest, SoundsOnlyWhenTheSettingIsExactlyTrue) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(""));
  // Anything other than the exact "true" gives no sound, including a different case or an empty
  // value.
  for (const char* value : {"True", "", "false"}) {
    rig.t.set_setting("sound_feedback", value);
    rig.take(tone(0.5));
    rig.t.settle();
    EXPECT_TRUE(rig.t.platform.sound_.played().empty()) << value;
  }
  // Read again at the end: switched on mid-take, only the stop sound plays.
  rig.t.set_setting("sound_feedback", "false");
  // The setting is read once at the start and again at the end. Off at begin means no start sound;
  // on at end means a stop sound.
  rig.begin();
  rig.t.set_setting("sound_feedback", "true");
  rig.end();
  rig.t.settle();
  EXPECT_EQ(rig.t.platform.sound_.played(), std::vector<size_t>{kSoundBytes});
}

TEST_F(TakeTest, LevelIsSentClampedToZeroOne) {
  rig.begin();
  const audio::Shared& shared = rig.t.state().recorder->shared;
  auto saw_level = [&](const std::string& text) {
    return eventually([&] {
      auto levels = rig.t.shell().events_named("level");
      return !levels.empty() && levels.back().payload == text && levels.back().target == "*";
    });
  };
  // 1.7 is clamped to "1.0"; -0.25 becomes "0.0"; 0.25 is sent as it is. Each level goes out with
  // target "*".
  shared.store_level(1.7f);
  EXPECT_TRUE(saw_level("1.0"));
  shared.store_level(-0.25f);
  EXPECT_TRUE(saw_level("0.0"));
  shared.store_level(0.25f);
  EXPECT_TRUE(saw_level("0.25"));
  rig.end();
}

TEST_F(TakeTest, WarmUpAtMostEvery30sAndOnlyWithAKey) {
  auto& st = rig.t.state();
  // A base URL with trailing slashes still reaches {base}/models.
  rig.t.set_setting("base_url", rig.api.base_url() + "//");
  rig.take({});
  ASSERT_TRUE(rig.api.wait_for("/models", 1, 5s));

  // A warm-up 29.9 s ago is too recent, so nothing is sent. At exactly 30.0 s a new one goes out,
  // so the bound is inclusive.
  st.last_prewarm_ms = clock::unix_ms() - 29'900;
  rig.take({});
  rig.t.settle();
  EXPECT_EQ(rig.api.count("/models"), 1u);

  st.last_prewarm_ms = clock::unix_ms() - 30'000;
  rig.take({});
  ASSERT_TRUE(rig.api.wait_for("/models", 2, 5s));

  // Without a key nothing is sent, yet the spacing restarts.
  {
    // Removes the stored key.
    auto db = st.db.lock();
    ASSERT_TRUE(db->execute("DELETE FROM app_secret"));
  }
  // Setting 0 puts the last warm-up far in the past. The take still moves it to now, even though
  // no request is sent.
  st.last_prewarm_ms = 0;
  const uint64_t before = clock::unix_ms();
  rig.take({});
  rig.t.settle();
  EXPECT_GE(st.last_prewarm_ms.load(), before);
  EXPECT_EQ(rig.api.count("/models"), 2u);
}

TEST_F(TakeTest, AQuestionTakeUsesThePanelAndNeverShowsRecording) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript("Hvad er klokken?"));
  rig.api.reply("POST", "/chat/completions", test::StubServer::chat("Den er 12."));
  rig.begin(Intent::Ask);
  rig.feed(tone(1.0));
  // Waits for the start sound, so the take is live before it ends.
  ASSERT_TRUE(eventually([&] { return rig.t.platform.sound_.played().size() == 1; }));
  rig.end();
  rig.t.settle();

  EXPECT_EQ(rig.status_states(), (Strings{"preparing", "processing", "idle"}));
  EXPECT_TRUE(rig.indicator().ops().empty());
  auto updates = rig.ask_updates();
  ASSERT_GE(updates.size(), 3u);
  EXPECT_EQ(updates[0]["state"], "listening");
  EXPECT_EQ(updates[1]["state"], "thinking");
  EXPECT_EQ(updates.back()["state"], "answer");
  EXPECT_EQ(updates.back()["answer"], "Den er 12.");
  // The answer is also kept in the question panel's state.
  EXPECT_EQ(rig.t.state().ask_state.get()["answer"], "Den er 12.");
}

TEST_F(TakeTest, PhrasesRouteADictationToTheQuestionPanel) {
  // The words up to and including "hej Vokari" are cut off, so the question is "hvad er klokken?"
  // and nothing is pasted.
  rig.api.reply("POST", "/audio/transcriptions",
                test::StubServer::transcript("Okay, hej Vokari, hvad er klokken?"));
  rig.api.reply("POST", "/chat/completions", test::StubServer::chat("Den er 12."));
  rig.take(tone(1.0));
  rig.t.settle();
  EXPECT_TRUE(rig.pasted().empty());
  auto updates = rig.ask_updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back()["state"], "answer");
  EXPECT_EQ(updates.back()["question"], "hvad er klokken?");
  EXPECT_FALSE(rig.indicator().visible);
  EXPECT_EQ(rig.status_states().back(), "idle");
}

TEST_F(TakeTest, PhrasesRouteADictationToTheReminders) {
  rig.api.reply("POST", "/audio/transcriptions",
                test::StubServer::transcript("Husk at ringe til mor i morgen klokken ni"));
  // The clean-up reply is JSON with the text and the time, and a reminders row is written from it.
  rig.api.reply("POST", "/chat/completions",
                test::StubServer::chat(R"({"text":"Ring til mor","remind_at":"2031-05-02T09:00:00"})"));
  rig.take(tone(1.0));
  rig.t.settle();
  EXPECT_TRUE(rig.pasted().empty());
  EXPECT_EQ(rig.t.count("SELECT COUNT(*) FROM reminders WHERE text='Ring til mor'"), 1);
  auto states = rig.status_states();
  // A reminder reports "done" before going idle.
  EXPECT_EQ(states, (Strings{"preparing", "recording", "processing", "done", "idle"}));
}

TEST_F(TakeTest, AnOldPipelineFailingLeavesTheNewerTakeAlone) {
  // The first upload answers with an error only once the second take records.
  std::atomic<bool> second_began{false};
  // The first upload's reply is held until the second take has begun, and is then a 500. The
  // result of eventually is not used.
  rig.api.on("POST", "/audio/transcriptions", [&](const test::RecordedRequest&) {
    eventually([&] { return second_began.load(); });
    return test::StubReply{.status = 500, .body = "boom"};
  });
  rig.take(tone(0.5));
  // Take 2 begins while take 1's upload is still waiting for its reply.
  rig.begin();
  second_began = true;
  ASSERT_TRUE(rig.api.wait_for("/audio/transcriptions", 1, 5s));
  // Take 1's pipeline has finished once busy is false.
  ASSERT_TRUE(eventually([&] { return !rig.t.state().busy.load(); }));

  // Take 2 may have gone live (3 s) meanwhile; take 1 sent nothing more.
  auto states = rig.status_states();
  ASSERT_GE(states.size(), 4u);
  // Take 1 added no "error" or "idle"; after take 2's "preparing" only "recording" may follow.
  EXPECT_EQ(Strings(states.begin(), states.begin() + 4),
            (Strings{"preparing", "recording", "processing", "preparing"}));
  for (size_t i = 4; i < states.size(); ++i) EXPECT_EQ(states[i], "recording");
  EXPECT_TRUE(rig.indicator().visible);
  EXPECT_TRUE(rig.t.state().recording);
  EXPECT_NE(rig.status_text(), "Fejl");

  rig.end();
  rig.t.settle();
  EXPECT_EQ(rig.status_states().back(), "idle");
  EXPECT_FALSE(rig.indicator().visible);
}

TEST_F(TakeTest, AFailedQuestionShowsThePanelErrorWithoutWaiting) {
  // The question take fails at the upload.
  rig.api.reply("POST", "/audio/transcriptions", test::StubReply{.status = 500, .body = "boom"});
  ::testing::internal::CaptureStderr();
  rig.take(tone(0.5), Intent::Ask);
  rig.t.settle();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The failure is logged to stderr with the upload's status and body.
  EXPECT_NE(log.find("Vokari: stemmefejl: transskription fejlede (500 Internal Server Error): boom\n"),
            std::string::npos)
      << log;
  auto updates = rig.ask_updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back()["state"], "error");
  EXPECT_EQ(updates.back()["error"], "transskription fejlede (500 Internal Server Error): boom");
  // A question take never shows "recording".
  EXPECT_EQ(rig.status_states(), (Strings{"preparing", "processing", "idle"}));
}

// The WAV that the upload carries: its sample rate.
uint32_t wav_rate(const std::string& wav) {
  uint32_t rate = 0;
  // Reads bytes 24 to 27 as little-endian, from the highest byte down. For example, 16000 is
  // stored as 0x80, 0x3E, 0, 0.
  for (int i = 3; i >= 0; --i) rate = rate << 8 | static_cast<uint8_t>(wav.at(24 + i));
  return rate;
}

TEST_F(TakeTest, AnInputBelow8000HzIsProcessedAs8000Hz) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(""));
  // Pairs of device rate and the rate in the upload: below 8000 Hz is raised to 8000, while 8000
  // and 11025 are kept as they are.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {4000, 8000}, {7999, 8000}, {8000, 8000}, {11025, 11025}};
  for (const auto& [device_rate, processed] : cases) {
    SCOPED_TRACE(device_rate);
    // A single mono 16-bit microphone at the case's rate.
    rig.t.platform.audio_.set_devices(
        {{.name = "Fake Mic", .id = 1, .config = {platform::SampleFormat::I16, device_rate, 1}}});
    rig.t.state().recorder->set_device(std::nullopt);  // resolves the device again
    // Waits until the recorder has taken the new device before the take begins.
    rig.t.state().recorder->wait_idle();
    // Counting first lets each case check for exactly one new upload.
    const size_t before = rig.api.count("/audio/transcriptions");
    rig.take(tone(0.5));
    rig.t.settle();
    auto uploads = rig.api.requests();
    ASSERT_EQ(rig.api.count("/audio/transcriptions"), before + 1);
    EXPECT_EQ(wav_rate(uploads.back().parts.at(2).data), processed);
  }
}

// A microphone change during a take closes its stream; what was recorded
// keeps the rate it was recorded at, so it is sent at its own speed.
TEST_F(TakeTest, AMicrophoneChangeDuringATakeKeepsTheRateOfItsSamples) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(""));
  struct Case {
    const char* what;
    // No choice means going back to the system default.
    std::optional<std::string> choice;
    uint32_t new_default;
  };
  const Case cases[] = {
      {"a slower microphone chosen", "Slow Mic", 1},
      {"back to the default, now a faster one", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.t.platform.audio_.set_devices({
        {.name = "Fake Mic", .id = 1, .config = {platform::SampleFormat::I16, 48000, 1}},
        {.name = "Slow Mic", .id = 2, .config = {platform::SampleFormat::I16, 8000, 1}},
        {.name = "Fast Mic", .id = 3, .config = {platform::SampleFormat::I16, 96000, 1}},
    });
    rig.t.platform.audio_.set_default(1);
    rig.t.state().recorder->set_device(std::nullopt);
    rig.t.state().recorder->wait_idle();
    const size_t before = rig.api.count("/audio/transcriptions");

    rig.begin();
    rig.feed(tone(1.0));  // at the fake microphone's 48 kHz
    // Changing the default and the choice mid-take closes the open stream.
    rig.t.platform.audio_.set_default(c.new_default);
    rig.t.state().recorder->set_device(c.choice);
    rig.t.state().recorder->wait_idle();
    rig.end();
    rig.t.settle();

    ASSERT_EQ(rig.api.count("/audio/transcriptions"), before + 1);
    const std::string wav = rig.api.requests().back().parts.at(2).data;
    const uint32_t rate = wav_rate(wav);
    // The upload is 16000 Hz whichever microphone comes after.
    EXPECT_EQ(rate, 16000u);
    // Two bytes per sample after the 44-byte header. One second at 16000 Hz is 32000 bytes, so the
    // audio is about 1.0 s, not sped up or slowed down.
    const double seconds = static_cast<double>(wav.size() - 44) / 2 / rate;
    EXPECT_NEAR(seconds, 1.0, 0.1);
  }
}

// A take's timers on a clock that moves only when the test moves it.
class TakeTimers : public ::testing::Test {
 protected:
  // The manual clock is installed before any take starts.
  void SetUp() override { rig.t.app.set_clock(clock); }
  // Ends a take that a failed test left recording, and lets the take's
  // threads run out before the program is taken down.
  void TearDown() override {
    rig.end();
    clock.release();
  }

  // Declared before rig, so the clock is destroyed after the Rig and outlives the take's threads.
  test::ManualClock clock;
  Rig rig;
};

TEST_F(TakeTimers, AMicrophoneThatStaysSilentCountsAsLiveAfter3s) {
  rig.begin();
  // Waits until the level monitor is blocked on the manual clock.
  ASSERT_TRUE(clock.wait_for_sleeper(50ms)) << "the level monitor never slept";
  // 2950 ms is just short of the 3 s mark; the next 50 ms reaches it exactly.
  clock.advance(2950ms);
  ASSERT_TRUE(clock.wait_for_sleeper(50ms));  // it looked at 2.95 s and sleeps on
  EXPECT_EQ(rig.status_states(), Strings{"preparing"});
  EXPECT_TRUE(rig.t.platform.sound_.played().empty());

  clock.advance(50ms);
  EXPECT_TRUE(eventually([&] { return rig.status_text() == "Optager…"; }));
  EXPECT_TRUE(eventually([&] { return !rig.t.platform.sound_.played().empty(); }));
  // Going live plays exactly the start sound.
  EXPECT_EQ(rig.t.platform.sound_.played(), std::vector<size_t>{kSoundBytes});
  EXPECT_EQ(rig.status_states(), (Strings{"preparing", "recording"}));
}

TEST_F(TakeTimers, TheWatchdogEndsATakeAfter600s) {
  rig.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript(""));
  rig.begin();
  rig.feed(tone(0.5));
  ASSERT_TRUE(clock.wait_for_sleeper(500ms)) << "the watchdog never slept";
  // Half a second short of the 600 s limit.
  clock.advance(599'500ms);
  // Both timers looked at 599.5 s and sleep on; the take has gone live.
  ASSERT_TRUE(clock.wait_for_sleeper(500ms));
  ASSERT_TRUE(clock.wait_for_sleeper(50ms));
  EXPECT_TRUE(rig.t.state().recording);
  // The main thread has shown it live, as it does long before the watchdog
  // on a real clock; a "recording" still queued when the take ends is dropped.
  ASSERT_TRUE(eventually([&] { return rig.status_states().back() == "recording"; }));

  // Reaching 600 s ends the take with no key going up.
  clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return !rig.t.state().recording.load(); }));
  ASSERT_TRUE(rig.api.wait_for("/audio/transcriptions", 1, 10s)) << "the take was not processed";
  // The key going up afterwards finds no take to end.
  rig.end();
  clock.release();
  rig.t.settle();
  // The watchdog ended the take once: one processing, one upload and one stop sound.
  EXPECT_EQ(rig.status_states(), (Strings{"preparing", "recording", "processing", "idle"}));
  EXPECT_EQ(rig.api.count("/audio/transcriptions"), 1u);
  EXPECT_EQ(rig.t.platform.sound_.played().size(), 2u);  // start, then one stop
}

// Takes that fail: each in a program of its own, all at once, since every
// failed take holds its error for 4 s (8 s for the microphone).
TEST(TakeFailures, EachFailureShowsItsTextThenIdle) {
  // The text expected when the upload gets a 404.
  const std::string unknown_model =
      "OpenAI kender ikke den valgte model (transskription). Den er måske ikke tilgængelig på "
      "din konto — vælg en anden under Privatliv & model.";
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::vector<int16_t> samples;
    std::optional<std::string> detail;  // none: any non-empty text
    std::optional<std::string> action;
    bool transcribed;  // a transcription usage row was written
    // Only the case where the paste fails writes a history row.
    bool history = false;
  };
  const std::vector<Case> cases = {
      {"no key",
       [](Rig& r) {
         auto db = r.t.state().db.lock();
         ASSERT_TRUE(db->execute("DELETE FROM app_secret"));
       },
       tone(0.5), "Ingen API-nøgle gemt. Tilføj din OpenAI-nøgle i Vokari.", std::nullopt, false},
      {"refused", [](Rig& r) { r.t.set_setting("base_url", test::refused_base_url()); },
       tone(0.5), std::nullopt, std::nullopt, false},
      {"401",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions",
                     test::StubReply{.status = 401, .body = R"({"error":"bad key"})"});
       },
       tone(0.5), R"(transskription fejlede (401 Unauthorized): {"error":"bad key"})",
       std::nullopt, false},
      {"404 model",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions",
                     test::StubReply{.status = 404, .body = "no such model"});
       },
       tone(0.5), unknown_model, std::nullopt, false},
      {"429",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions",
                     test::StubReply{.status = 429, .body = "slow down"});
       },
       tone(0.5), "transskription fejlede (429 Too Many Requests): slow down", std::nullopt, false},
      {"500",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions", test::StubReply{.status = 500, .body = "boom"});
       },
       tone(0.5), "transskription fejlede (500 Internal Server Error): boom", std::nullopt, false},
      {"garbage",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions",
                     test::StubReply{.status = 200, .body = "<html>not json"});
       },
       tone(0.5), std::nullopt, std::nullopt, false},
      {"no text",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions", test::StubReply{.body = R"({"text":5})"});
       },
       tone(0.5), "uventet svar fra transskription", std::nullopt, false},
      {"clean-up fails",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript("hej"));
         r.api.reply("POST", "/chat/completions", test::StubReply{.status = 500, .body = "nej"});
       },
       tone(0.5), "tekstrensning fejlede (500 Internal Server Error): nej", std::nullopt, true},
      {"paste fails",
       [](Rig& r) {
         r.api.reply("POST", "/audio/transcriptions", test::StubServer::transcript("hej"));
         r.api.reply("POST", "/chat/completions", test::StubServer::chat("Hej."));
         // Makes the fake keyboard fail, so the paste fails after the clean-up.
         r.t.platform.desktop_.fail_synth = true;
       },
       tone(0.5), "paste fejlede: kunne ikke initialisere tastatur: no keyboard", std::nullopt,
       true, /*history=*/true},
      {"silent microphone", [](Rig&) {}, silence(3.0), std::string(recorder::kMicAccessError), "mic",
       false},
  };

  std::vector<std::unique_ptr<Rig>> rigs;
  for (const auto& c : cases) {
    // Each Rig is held by pointer, so it keeps one address as the vector grows.
    rigs.push_back(std::make_unique<Rig>());
    c.arrange(*rigs.back());
    rigs.back()->take(c.samples);
  }
  // All takes were started first and are settled afterwards, so their error holds run at the same
  // time.
  for (auto& r : rigs) r->t.settle();

  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Rig& r = *rigs[i];
    SCOPED_TRACE(c.name);
    auto events = r.t.shell().events_named("status");
    const Strings live{"preparing", "recording", "processing", "error", "idle"};
    const Strings silent{"preparing", "processing", "error", "idle"};
    // Cases with an action never went live, so their sequence has no "recording".
    EXPECT_EQ(r.status_states(), c.action ? silent : live);
    ASSERT_GE(events.size(), 4u);
    // The second-to-last status is the error; the last one is "idle".
    auto error = events[events.size() - 2].json();
    EXPECT_EQ(error["state"], "error");
    if (c.detail) {
      EXPECT_EQ(error["detail"], *c.detail);
    } else {
      EXPECT_TRUE(error["detail"].is_string() && !error["detail"].get<std::string>().empty());
    }
    EXPECT_EQ(error["action"], c.action ? json(*c.action) : json(nullptr));
    EXPECT_EQ(events.back().payload, status("idle"));
    EXPECT_EQ(r.status_text(), "Klar");
    EXPECT_TRUE(r.pasted().empty());
    EXPECT_FALSE(r.indicator().visible);
    EXPECT_TRUE(r.indicator().ignore_cursor);
    EXPECT_FALSE(r.t.state().busy);
    EXPECT_EQ(r.t.count("SELECT COUNT(*) FROM history"), c.history ? 1 : 0);
    EXPECT_EQ(r.t.count("SELECT COUNT(*) FROM usage WHERE request_type='transcribe'"),
              c.transcribed ? 1 : 0);
    // Only the microphone error makes the pill clickable, until it hides.
    auto ops = r.indicator().ops();
    // True only if the pill was made clickable at some point.
    const bool clickable = std::find(ops.begin(), ops.end(), "ignore_cursor=0") != ops.end();
    EXPECT_EQ(clickable, c.action.has_value());
    // Whatever happened before, the last indicator operation makes it click-through again.
    EXPECT_EQ(ops.back(), "ignore_cursor=1");
  }
  // The silent take never reached the API.
  EXPECT_EQ(rigs.back()->api.count("/audio/transcriptions"), 0u);
}

}  // namespace
}  // namespace vokari
