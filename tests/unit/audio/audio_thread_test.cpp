/*
 * Drives the Recorder's audio thread against the fake audio host. Each test installs devices and a
 * default, opens a recorder, and sends Start, Stop or set_device. It waits for the thread to go
 * idle, then checks the host's counters: streams built and open, device entry queries and lid
 * reads. It also checks the shared rate and the captured samples. Standard error is captured
 * around each step, so the exact lines the thread reports can be compared, including an empty
 * string when nothing is reported.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/recorder.h"
#include "fake/fake_platform.h"

namespace vokari::audio {
namespace {

using platform::SampleFormat;
using platform::Transport;
using Kind = AudioCmd::Kind;

// Defaults to 16-bit integer samples at 48000 Hz, mono; tests that need to tell devices apart give
// each a different rate or format.
fake::FakeDeviceSpec dev(std::string name, uint32_t id, SampleFormat format = SampleFormat::I16,
                         uint32_t rate = 48000, uint16_t channels = 1) {
  fake::FakeDeviceSpec d;
  d.name = std::move(name);
  d.id = id;
  d.config = {format, rate, channels};
  return d;
}

class AudioThread : public ::testing::Test {
 protected:
  // Starts the recorder and waits for its first resolution; returns what it
  // wrote to standard error.
  std::string open(std::optional<std::string> preferred = std::nullopt) {
    // Capture starts before the recorder is built because building it starts the thread that
    // resolves the device and may report at once; wait_idle makes that report land before capture
    // ends.
    testing::internal::CaptureStderr();
    rec = std::make_unique<Recorder>(host, std::move(preferred));
    rec->wait_idle();
    return testing::internal::GetCapturedStderr();
  }
  // Sends one command and waits for it; returns what it wrote to standard error.
  std::string run(Kind kind, std::optional<std::string> device = std::nullopt) {
    testing::internal::CaptureStderr();
    rec->send(AudioCmd{kind, std::move(device)});
    rec->wait_idle();
    return testing::internal::GetCapturedStderr();
  }
  std::string set_device(std::optional<std::string> device) {
    testing::internal::CaptureStderr();
    rec->set_device(std::move(device));
    rec->wait_idle();
    return testing::internal::GetCapturedStderr();
  }

  fake::FakeAudioHost host;
  std::unique_ptr<Recorder> rec;
};

TEST_F(AudioThread, StartOpensAStreamThatFeedsTheTake) {
  host.set_devices({dev("Mic", 1, SampleFormat::I16, 44100, 2)});
  host.set_default(1);
  EXPECT_EQ(open(), "");
  EXPECT_EQ(rec->shared.rate->load(), 44100u);

  EXPECT_EQ(run(Kind::Start), "");
  EXPECT_EQ(host.streams_open.load(), 1);
  EXPECT_EQ(host.last_stream_device(), "Mic");
  EXPECT_EQ(host.last_stream_config().channels, 2);
  EXPECT_EQ(host.last_stream_config().sample_rate, 44100u);

  // The test sets the take's active flag itself before feeding samples.
  rec->shared.active->store(true);
  EXPECT_TRUE(host.feed_i16({100, 200, -1, -2}));
  // The stereo frames {100, 200} and {-1, -2} average to 150 and -1, because -3 divided by 2
  // truncates toward zero.
  EXPECT_EQ(rec->shared.samples->lock()->mono, (std::vector<int16_t>{150, -1}));
  EXPECT_EQ(rec->shared.samples->lock()->rate, 44100u);

  EXPECT_EQ(run(Kind::Stop), "");
  EXPECT_EQ(host.streams_open.load(), 0);
  // After Stop the fake holds no stream, so feeding is refused.
  EXPECT_FALSE(host.feed_i16({1}));
}

TEST_F(AudioThread, TwoStartsCloseTheFirstStreamBeforeTheSecondOpens) {
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  run(Kind::Start);
  run(Kind::Start);
  // The second Start builds a new stream, yet max_streams_open stays 1, so the first stream was
  // closed before the second opened.
  EXPECT_EQ(host.streams_built.load(), 2);
  EXPECT_EQ(host.streams_open.load(), 1);
  EXPECT_EQ(host.max_streams_open.load(), 1);
  EXPECT_TRUE(host.feed_i16({1}));
}

TEST_F(AudioThread, StopWithoutAStreamChangesNothing) {
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  // Queries are counted from after open, to show that Stop, with or without a stream, never
  // resolves the device again.
  const int queries = host.entry_queries.load();
  EXPECT_EQ(run(Kind::Stop), "");
  run(Kind::Start);
  run(Kind::Stop);
  EXPECT_EQ(run(Kind::Stop), "");
  EXPECT_EQ(host.streams_built.load(), 1);
  EXPECT_EQ(host.streams_open.load(), 0);
  EXPECT_EQ(host.entry_queries.load(), queries);
}

TEST_F(AudioThread, SetDeviceDuringAStreamClosesItAndResolvesAtOnce) {
  host.set_devices({dev("A", 1, SampleFormat::I16, 48000), dev("B", 2, SampleFormat::I16, 16000)});
  host.set_default(1);
  open();
  run(Kind::Start);
  rec->shared.active->store(true);
  ASSERT_TRUE(host.feed_i16({7}));

  const int queries = host.entry_queries.load();
  // set_device resolves B at once: one more entry query, and the rate becomes 16000. It closes the
  // running stream without building a new one.
  EXPECT_EQ(set_device("B"), "");
  EXPECT_EQ(host.entry_queries.load(), queries + 1);
  EXPECT_EQ(rec->shared.rate->load(), 16000u);
  EXPECT_EQ(host.streams_open.load(), 0);
  EXPECT_FALSE(host.feed_i16({8}));
  EXPECT_EQ(host.streams_built.load(), 1);
  // Samples recorded from A before the switch stay in the take.
  EXPECT_EQ(rec->shared.samples->lock()->mono, std::vector<int16_t>{7});
  EXPECT_EQ(rec->shared.samples->lock()->rate, 48000u) << "the take keeps the rate of A";

  run(Kind::Start);
  EXPECT_EQ(host.entry_queries.load(), queries + 1);  // signature stored by SetDevice
  EXPECT_EQ(host.last_stream_device(), "B");
}

// The settings page names the stored choice again as it starts, which may be
// while a take records: the take keeps its stream.
TEST_F(AudioThread, SetDeviceNamingThePreferredDeviceAgainLeavesATakesStreamOpen) {
  host.set_devices({dev("A", 1), dev("B", 2)});
  host.set_default(1);
  // Runs once with the system default and once with a named device; each round opens a fresh
  // recorder and ends by stopping and clearing the take so the next round starts empty.
  const std::optional<std::string> cases[] = {std::nullopt, "B"};
  for (const auto& preferred : cases) {
    SCOPED_TRACE(preferred.value_or("the system default"));
    open(preferred);
    run(Kind::Start);
    rec->shared.active->store(true);
    ASSERT_TRUE(host.feed_i16({7}));
    const int built = host.streams_built.load();

    EXPECT_EQ(set_device(preferred), "");
    EXPECT_EQ(host.streams_open.load(), 1);
    EXPECT_TRUE(host.feed_i16({8}));
    EXPECT_EQ(rec->shared.samples->lock()->mono, (std::vector<int16_t>{7, 8}));
    EXPECT_EQ(host.streams_built.load(), built);

    run(Kind::Stop);
    rec->shared.active->store(false);
    *rec->shared.samples->lock() = {};
  }
}

TEST_F(AudioThread, ResolvesAgainOnlyWhenTheSignatureChanges) {
  host.set_devices({dev("A", 1, SampleFormat::I16, 48000), dev("B", 2, SampleFormat::I16, 32000)});
  host.set_default(1);
  open();
  EXPECT_EQ(host.entry_queries.load(), 1);
  EXPECT_EQ(host.lid_reads.load(), 1);  // the signature; A is not Bluetooth

  struct Step {
    const char* what;
    std::function<void()> change;
    int resolutions;
    std::string device;
  };
  // Each step's change comes before a Start, and resolutions is the expected running total of
  // entry queries. A closed lid and a new default each change the signature and cost one
  // resolution. Unchanged steps reuse the stored result, so they cost none.
  const std::vector<Step> steps = {
      {"same signature", [] {}, 1, "A"},
      {"still the same", [] {}, 1, "A"},
      {"lid closed", [&] { host.lid_open = false; }, 2, "A"},
      {"unchanged again", [] {}, 2, "A"},
      {"another default", [&] { host.set_default(2); }, 3, "B"},
      {"lid opened", [&] { host.lid_open = true; }, 4, "B"},
      {"unchanged at last", [] {}, 4, "B"},
  };
  int starts = 0;
  for (const auto& s : steps) {
    s.change();
    run(Kind::Start);
    ++starts;
    EXPECT_EQ(host.entry_queries.load(), s.resolutions) << s.what;
    EXPECT_EQ(host.last_stream_device(), s.device) << s.what;
    // Each Start computes the signature, and that reads the lid once, so after the third Start
    // lid_reads is 4.
    EXPECT_EQ(host.lid_reads.load(), 1 + starts) << s.what;  // one per signature
  }
  // 32000 is B's rate, resolved at the "another default" step and kept since.
  EXPECT_EQ(rec->shared.rate->load(), 32000u);
}

TEST_F(AudioThread, UnsupportedFormatIsReportedAndTheNextStartResolvesAgain) {
  host.set_devices({dev("Pro", 1, SampleFormat::I32)});
  host.set_default(1);
  EXPECT_EQ(open(), "");
  // I32 gets no data callback, so Start reports and builds no stream. Entry queries stay at 1
  // because the resolution from open is reused; the failure then drops it, so the next Start
  // queries again (2).
  EXPECT_EQ(run(Kind::Start),
            "Vokari: kunne ikke starte mikrofon: uunderstøttet sample-format: I32\n");
  EXPECT_EQ(host.streams_built.load(), 0);
  EXPECT_EQ(host.entry_queries.load(), 1);

  host.set_devices({dev("Pro", 1, SampleFormat::F32, 96000, 2)});
  EXPECT_EQ(run(Kind::Start), "");
  EXPECT_EQ(host.entry_queries.load(), 2);
  EXPECT_EQ(host.streams_open.load(), 1);
  EXPECT_EQ(rec->shared.rate->load(), 96000u);

  rec->shared.active->store(true);
  const std::vector<float> frame = {0.5f, 0.5f};
  ASSERT_TRUE(host.feed(frame.data(), frame.size()));
  // The frame {0.5, 0.5} averages to 0.5; 0.5 times 32767 is 16383.5, which truncates to 16383.
  EXPECT_EQ(rec->shared.samples->lock()->mono, std::vector<int16_t>{16383});
}

TEST_F(AudioThread, AFailedBuildOrPlayForgetsTheResolution) {
  struct Case {
    std::atomic<bool>* flag;
    std::string line;
  };
  // Each case turns on one failure flag of the fake host and expects the matching reported line.
  const std::vector<Case> cases = {
      {&host.build_fails, "Vokari: kunne ikke starte mikrofon: stream could not be built\n"},
      {&host.play_fails, "Vokari: kunne ikke starte mikrofon: stream could not start\n"},
  };
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  for (const auto& c : cases) {
    const int queries = host.entry_queries.load();
    *c.flag = true;
    EXPECT_EQ(run(Kind::Start), c.line);
    EXPECT_EQ(host.streams_open.load(), 0);
    *c.flag = false;
    EXPECT_EQ(run(Kind::Start), "");
    // After a failed build or play, the next successful Start costs exactly one more entry query,
    // because the failure dropped the stored resolution.
    EXPECT_EQ(host.entry_queries.load(), queries + 1);
    EXPECT_EQ(host.streams_open.load(), 1);
    run(Kind::Stop);
  }
}

TEST_F(AudioThread, NoDeviceIsReportedAtStartUpAndAtEachStart) {
  // With no devices, the resolution at open already reports, and each Start tries again and
  // reports again until a device appears.
  EXPECT_EQ(open(), "Vokari: kunne ikke finde mikrofon: ingen standard-mikrofon\n");
  EXPECT_EQ(run(Kind::Start), "Vokari: kunne ikke finde mikrofon: ingen standard-mikrofon\n");
  EXPECT_EQ(host.streams_built.load(), 0);

  host.set_devices({dev("Mic", 1, SampleFormat::I16, 22050)});
  host.set_default(1);
  EXPECT_EQ(run(Kind::Start), "");
  EXPECT_EQ(host.last_stream_device(), "Mic");
  EXPECT_EQ(rec->shared.rate->load(), 22050u);
}

TEST_F(AudioThread, AFailedResolutionAtStartKeepsTheOldDevice) {
  host.set_devices({dev("USB", 4)});
  open("USB");
  run(Kind::Start);
  run(Kind::Stop);

  host.enumeration_fails = true;
  host.lid_open = false;  // a new signature
  // Enumeration fails under a new signature, so the failure is reported. The earlier resolution of
  // USB is still used, giving a second built stream that is now open.
  EXPECT_EQ(run(Kind::Start), "Vokari: kunne ikke finde mikrofon: device enumeration failed\n");
  EXPECT_EQ(host.streams_built.load(), 2);
  EXPECT_EQ(host.streams_open.load(), 1);
  EXPECT_EQ(host.last_stream_device(), "USB");
}

TEST_F(AudioThread, AFailedResolutionAtSetDeviceIsReportedByTheNextStart) {
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  host.set_default(std::nullopt);
  // With no default and no device named "Gone", set_device reports nothing; the failure shows only
  // on the next Start, which builds no stream.
  EXPECT_EQ(set_device("Gone"), "");
  EXPECT_EQ(run(Kind::Start), "Vokari: kunne ikke finde mikrofon: ingen mikrofon fundet\n");
  EXPECT_EQ(host.streams_built.load(), 0);
}

TEST_F(AudioThread, StreamErrorsAreReportedAndTheStreamStaysOpenUntilTheNextCommand) {
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  run(Kind::Start);
  testing::internal::CaptureStderr();
  // fail_stream reports straight away on the calling thread; afterwards the stream refuses data
  // but stays counted open until Stop closes it.
  host.fail_stream("device vanished");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vokari: audio stream error: device vanished\n");
  EXPECT_FALSE(host.feed_i16({1}));
  EXPECT_EQ(host.streams_open.load(), 1);
  run(Kind::Stop);
  EXPECT_EQ(host.streams_open.load(), 0);
}

TEST_F(AudioThread, DroppingTheRecorderHandlesWhatWasSentAndClosesTheStream) {
  host.set_devices({dev("Mic", 1)});
  host.set_default(1);
  open();
  // The Start is sent without waiting, and the recorder is destroyed at once: the queued Start is
  // still handled (one stream built), then the stream is closed (none open).
  rec->send(AudioCmd{Kind::Start, std::nullopt});
  rec.reset();
  EXPECT_EQ(host.streams_built.load(), 1);
  EXPECT_EQ(host.streams_open.load(), 0);
}

}  // namespace
}  // namespace vokari::audio
