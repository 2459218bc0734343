#pragma once
// The core on the fake platform with the stub API server as its base URL and
// a stored key; helpers to read what reached the server and the database.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/db.h"
#include "support/stub_server.h"
#include "support/test_app.h"

namespace vokari::test {

// 1 s of a 440 Hz tone at 16 kHz: a take that reaches the transcription.
inline std::vector<int16_t> tone() {
  std::vector<int16_t> s(16000);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return s;
}

struct UsageRow {
  std::string type;
  int64_t tokens = 0;
  double cost = 0.0;
};

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_setting("base_url", stub.base_url());
    app.set_key("sk-test");
  }

  // The chat requests' bodies, parsed, in the order sent.
  std::vector<json> chats() {
    std::vector<json> out;
    for (const auto& r : stub.requests()) {
      if (r.path == "/chat/completions") out.push_back(json::parse(r.body));
    }
    return out;
  }

  std::vector<UsageRow> usage() {
    std::vector<UsageRow> rows;
    auto db = app.state().db.lock();
    auto stmt = db->prepare("SELECT request_type, tokens, cost_dkk FROM usage ORDER BY id");
    EXPECT_TRUE(stmt.has_value());
    while (stmt && stmt->step().value_or(false)) {
      rows.push_back({stmt->text(0).value_or(""), stmt->integer(1).value_or(-1),
                      stmt->real(2).value_or(-1)});
    }
    return rows;
  }

  std::vector<db::Reminder> reminders() {
    auto db = app.state().db.lock();
    return db::list_reminders(*db).value_or(std::vector<db::Reminder>{});
  }

  std::vector<std::string> payloads(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : app.shell().events_named(event)) out.push_back(e.payload);
    return out;
  }

  // The cost of a chat reply under the default prices.
  static double chat_cost(uint64_t prompt, uint64_t completion) {
    return 6.9 * (static_cast<double>(prompt) / 1000.0 * 0.00015 +
                  static_cast<double>(completion) / 1000.0 * 0.0006);
  }

  StubServer stub;
  TestApp app;
};

}  // namespace vokari::test
