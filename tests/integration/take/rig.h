#pragma once
// A take driven as the push-to-talk key drives it, on the fake desktop with
// the stub API server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "audio/recorder.h"
#include "recorder/lifecycle.h"
#include "state/intent.h"
#include "support/eventually.h"
#include "support/stub_server.h"
#include "support/test_app.h"

namespace vokari::test {

using Strings = std::vector<std::string>;
using state::Intent;

// A tone at the fake microphone's 48 kHz.
inline std::vector<int16_t> tone(double seconds, double amplitude = 8000.0) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * 48000));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * 440.0 * i / 48000));
  }
  return out;
}
inline std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * 48000), 0);
}

// One program with its own stub API, a stored key and the stub as base URL.
struct Rig {
  Rig() {
    t.set_setting("base_url", api.base_url());
    t.set_key("sk-test-123");
  }

  void begin(Intent intent = Intent::Dictation) {
    t.on_main([&] { recorder::begin(t.app, intent); });
  }
  void end() {
    t.on_main([&] { recorder::end(t.app); });
  }
  // Feeds the samples in 20 ms buffers once the input stream plays.
  void feed(const std::vector<int16_t>& samples) {
    for (size_t at = 0; at < samples.size(); at += 960) {
      const size_t n = std::min<size_t>(960, samples.size() - at);
      std::vector<int16_t> buffer(samples.begin() + at, samples.begin() + at + n);
      ASSERT_TRUE(eventually([&] { return t.platform.audio_.feed_i16(buffer); }));
    }
  }
  // A whole take; a live dictation ends only once "recording" was sent, so
  // the status sequence does not depend on timing.
  void take(const std::vector<int16_t>& samples, Intent intent = Intent::Dictation) {
    begin(intent);
    feed(samples);
    if (intent != Intent::Ask && t.state().recorder->shared.live->load()) {
      EXPECT_TRUE(eventually([&] { return status_text() == "Optager…"; }));
    }
    end();
  }

  Strings statuses() {
    Strings out;
    for (const auto& e : t.shell().events_named("status")) out.push_back(e.payload);
    return out;
  }
  Strings status_states() {
    Strings out;
    for (const auto& e : t.shell().events_named("status")) out.push_back(e.json()["state"]);
    return out;
  }
  std::vector<ordered_json> ask_updates() {
    std::vector<ordered_json> out;
    for (const auto& e : t.shell().events_named("ask:update")) {
      EXPECT_EQ(e.target, "ask");
      out.push_back(e.json());
    }
    return out;
  }
  Strings pasted() {
    std::lock_guard lock(t.platform.desktop_.mutex);
    return t.platform.desktop_.pasted;
  }
  std::string status_text() { return t.state().status_text.get(); }
  fake::FakeWindow& indicator() { return t.shell().win("indicator"); }

  StubServer api;
  TestApp t;
};

}  // namespace vokari::test
