/*
 * Tests prepare_audio, which turns a take of 16-bit samples at a given rate into either nothing to
 * send, a prepared WAV with the take's length in seconds, or an error. The fixture runs it while
 * capturing standard error, reads the app's count of silent takes, and asks the recorder which
 * device its next stream opens on. The cases cover empty takes, all-zero takes that are forgiven
 * once and then become a microphone access error, quiet takes below a peak of 30, and the trimmed
 * and resampled WAV.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/recorder.h"
#include "recorder/prepare.h"
#include "support/test_app.h"

namespace vokari::recorder {
namespace {

using Prepared = Result<std::optional<PreparedAudio>>;

class PrepareAudio : public ::testing::Test {
 protected:
  // Runs prepare_audio and keeps what it wrote to standard error.
  Prepared prepare(const std::vector<int16_t>& samples, uint32_t rate) {
    // Capture starts just before the call and ends just after, so err holds only what this one
    // call printed.
    testing::internal::CaptureStderr();
    Prepared r = prepare_audio(app.app, samples, rate);
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // The count grows with each all-zero take and falls back to 0 on any take with a nonzero sample.
  uint32_t silent() { return app.state().silent_takes.load(); }
  // The device the audio thread opens its next stream on.
  std::string next_stream_device() {
    auto& rec = *app.state().recorder;
    // Waiting first lets earlier commands finish; Start then Stop makes the audio thread open a
    // stream, and the second wait ensures the fake platform has recorded which device that stream
    // used.
    rec.wait_idle();
    rec.send({audio::AudioCmd::Kind::Start, std::nullopt});
    rec.send({audio::AudioCmd::Kind::Stop, std::nullopt});
    rec.wait_idle();
    return app.platform.audio_.last_stream_device();
  }

  test::TestApp app;
  std::string err;
};

// A 300 Hz sine with amplitude 3000; for example, rate 16000 and 0.5 s give 8000 samples.
std::vector<int16_t> speech_like(uint32_t rate, double seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(3000 * std::sin(2 * std::numbers::pi * 300 * i / rate));
  }
  return out;
}

uint32_t header_u32(const WavFile& wav, size_t at) {
  // Reads a little-endian u32 from the 44-byte header: offset 24 holds the sample rate and offset
  // 40 the data size. The top byte is cast before the 24-bit shift so a byte of 0x80 or more
  // cannot overflow a signed int.
  return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | static_cast<uint32_t>(wav[at + 3]) << 24;
}

TEST_F(PrepareAudio, AnEmptyTakeHasNothingToSend) {
  auto r = prepare({}, 48000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(err, "Vokari: ingen samples (for kort tryk / mikrofon ikke klar endnu)\n");
}

TEST_F(PrepareAudio, AShortFirstSilentTakeIsForgivenTheNextIsAPermissionError) {
  app.platform.audio_.set_devices({{.name = "Fake Mic", .id = 1}, {.name = "USB", .id = 2}});
  app.set_setting("mic_id", "USB");

  // 16000 zeros at 16000 Hz make a 1.0 s silent take; being short and the first, it is skipped
  // without an error.
  auto r = prepare(std::vector<int16_t>(16000), 16000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(err, "Vokari: kun stilhed (1.0s) — kold opstart/for tidligt sluppet; springer over\n");
  EXPECT_EQ(silent(), 1u);
  EXPECT_EQ(next_stream_device(), "Fake Mic");  // no device change yet

  // The second silent take in a row is an error, and only now does the recorder switch to the
  // mic_id setting.
  r = prepare(std::vector<int16_t>(16000), 16000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kMicAccessError);
  EXPECT_EQ(err, "Vokari: stilhed (peak=0), 2. gang / 1.0s — mikrofon-adgang nægtet?\n");
  EXPECT_EQ(next_stream_device(), "USB");

  r = prepare(std::vector<int16_t>(8000), 16000);
  ASSERT_FALSE(r);
  EXPECT_EQ(err, "Vokari: stilhed (peak=0), 3. gang / 0.5s — mikrofon-adgang nægtet?\n");
  EXPECT_EQ(silent(), 3u);
}

TEST_F(PrepareAudio, ALongFirstSilentTakeIsAPermissionErrorAtOnce) {
  app.platform.audio_.set_devices({{.name = "Fake Mic", .id = 1}, {.name = "USB", .id = 2}});
  app.set_setting("mic_id", "");
  app.state().recorder->set_device("USB");  // an empty mic_id goes back to the default
  ASSERT_EQ(next_stream_device(), "USB");
  // 3 s of zeros at 44100 Hz is long enough to be an error even as the first silent take, and the
  // empty mic_id sends the recorder back to the default device.
  auto r = prepare(std::vector<int16_t>(3 * 44100), 44100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kMicAccessError);
  EXPECT_EQ(err, "Vokari: stilhed (peak=0), 1. gang / 3.0s — mikrofon-adgang nægtet?\n");
  EXPECT_EQ(next_stream_device(), "Fake Mic");
}

TEST_F(PrepareAudio, AnySoundResetsTheSilentCount) {
  ASSERT_TRUE(prepare(std::vector<int16_t>(16000), 16000));
  std::vector<int16_t> take(16000);
  // A single sample of 1 counts as sound for the silent count but is far below the peak needed to
  // send.
  take[500] = 1;
  auto r = prepare(take, 16000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // too quiet
  EXPECT_EQ(err, "");
  EXPECT_EQ(silent(), 0u);

  // So the next short silent take is forgiven again.
  r = prepare(std::vector<int16_t>(16000), 16000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(PrepareAudio, TakesBelowPeak30AreSkippedQuietly) {
  struct Case {
    int16_t peak;
    bool sent;
  };
  for (const Case c : {Case{29, false}, Case{-29, false}, Case{30, true}, Case{-35, true}}) {
    std::vector<int16_t> take(16000, 0);
    // The sample of 5 keeps the take from being all zeros, so a quiet take is told apart from a
    // silent one and logs nothing.
    take[100] = 5;
    take[9000] = c.peak;
    auto r = prepare(take, 16000);
    ASSERT_TRUE(r) << c.peak;
    ASSERT_EQ(r->has_value(), c.sent) << c.peak;
    EXPECT_EQ(err, "") << c.peak;
    if (c.sent) {
      // No window is loud (41), so the take goes on whole.
      EXPECT_EQ((*r)->wav.size(), 44u + 2 * take.size()) << c.peak;
    }
  }
}

TEST_F(PrepareAudio, ThePreparedFileAndTheWholeTakesLength) {
  struct Case {
    uint32_t rate;
    uint32_t wav_rate;
  };
  for (const Case c : {Case{48000, 16000}, Case{16000, 16000}, Case{11025, 11025}}) {
    // 2 s of which only 0.5 s in the middle has sound: trimmed, but the
    // seconds count all of it.
    std::vector<int16_t> take(2 * c.rate, 0);
    const auto voice = speech_like(c.rate, 0.5);
    // The sound fills 0.5 s to 1.0 s, so trimming has silence to cut on both sides.
    std::copy(voice.begin(), voice.end(), take.begin() + c.rate / 2);
    auto r = prepare(take, c.rate);
    ASSERT_TRUE(r && *r) << c.rate;
    const auto& wav = (*r)->wav;
    EXPECT_DOUBLE_EQ((*r)->seconds, 2.0) << c.rate;
    EXPECT_EQ(header_u32(wav, 24), c.wav_rate) << c.rate;
    const uint32_t data = header_u32(wav, 40);
    EXPECT_EQ(wav.size(), 44u + data) << c.rate;
    // 0.5 s of sound plus about 125 ms each side.
    const double kept = data / 2.0 / c.wav_rate;
    EXPECT_GT(kept, 0.70) << c.rate;
    EXPECT_LT(kept, 0.80) << c.rate;
  }
}

}  // namespace
}  // namespace vokari::recorder
