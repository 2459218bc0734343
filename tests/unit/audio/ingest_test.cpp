/*
 * Feeds ingest buffers of 16-bit samples, in order, into one Shared and checks what each call
 * leaves there. The level is the peak magnitude over 32768. A streak of loud buffers makes the
 * take live at three, and liveness then holds. Samples are appended, with their rate, only while
 * active is set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/recorder.h"

namespace vokari::audio {
namespace {

TEST(Ingest, LevelIsPeakOver32768) {
  struct Case {
    std::vector<int16_t> buffer;
    float level;
  };
  // -32768 has magnitude 32768, so it gives exactly 1.0. In {16384, -100} the larger magnitude
  // wins: 16384 / 32768 = 0.5.
  const std::vector<Case> cases = {
      {{-32768}, 1.0f},
      {{16384, -100}, 0.5f},
      {{0, 0}, 0.0f},
      {{32767}, 32767.0f / 32768.0f},
      {{}, 0.0f},
  };
  Shared shared;
  for (const auto& c : cases) {
    // The stale 0.25 shows that each call overwrites the level, an empty buffer included, which
    // gives 0.
    shared.store_level(0.25f);
    ingest(c.buffer, 48000, shared);
    EXPECT_FLOAT_EQ(shared.level_value(), c.level) << c.buffer.size();
  }
}

TEST(Ingest, ThreeLoudBuffersInARowMakeTheTakeLive) {
  // Each step: the buffer's peak, then the streak and liveness after it.
  struct Step {
    int16_t peak;  // 0 with `empty` for an empty buffer
    bool empty;
    uint32_t streak;
    bool live;
  };
  const std::vector<Step> steps = {
      {11, false, 1, false},
      {-11, false, 2, false},
      {10, false, 0, false},  // 10 is quiet: the count starts again
      {12, false, 1, false},
      {0, true, 0, false},    // an empty buffer also resets it
      {11, false, 1, false},
      {-32768, false, 2, false},
      {500, false, 3, true},
      {0, false, 3, true},    // once live, quiet buffers change nothing
      {0, true, 3, true},
      {20, false, 3, true},
  };
  Shared shared;
  int i = 0;
  for (const auto& s : steps) {
    std::vector<int16_t> buffer;
    // The 0 and 1 around the peak are quiet, so only the peak decides whether the buffer is loud:
    // 11 or -11 counts, 10 does not.
    if (!s.empty) buffer = {0, s.peak, 1};
    ingest(buffer, 48000, shared);
    EXPECT_EQ(shared.loud_streak->load(), s.streak) << "step " << i;
    EXPECT_EQ(shared.live->load(), s.live) << "step " << i;
    ++i;
  }
}

TEST(Ingest, AppendsOnlyWhileActive) {
  Shared shared;
  ingest(std::vector<int16_t>{1, 2}, 8000, shared);
  EXPECT_EQ(shared.samples->lock()->rate, 0u) << "nothing recorded yet";
  shared.active->store(true);
  ingest(std::vector<int16_t>{3, 4}, 16000, shared);
  // An empty buffer while active adds no samples and leaves the recorded rate at 16000.
  ingest(std::vector<int16_t>{}, 16000, shared);
  ingest(std::vector<int16_t>{5}, 16000, shared);
  shared.active->store(false);
  ingest(std::vector<int16_t>{6}, 16000, shared);
  EXPECT_EQ(shared.samples->lock()->mono, (std::vector<int16_t>{3, 4, 5}));
  EXPECT_EQ(shared.samples->lock()->rate, 16000u);
}

}  // namespace
}  // namespace vokari::audio
