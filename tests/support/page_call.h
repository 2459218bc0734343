#pragma once
// A page's call of a command: through run::invoke_handler on the fake main
// thread, as the shell dispatches it, waiting for the answer.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "support/fake_reply.h"
#include "support/test_app.h"

namespace vokari::test {

struct CallResult {
  bool handled = false;
  std::optional<FakeReply::Answer> answer;
  std::shared_ptr<FakeReply> reply;

  bool ok() const { return answer && answer->ok; }
  // The result, when the call succeeded.
  ordered_json value() const {
    EXPECT_TRUE(ok()) << (answer ? answer->json : "no answer");
    return ok() ? answer->value() : ordered_json();
  }
  // The error text of a refused call (a JSON string).
  std::string error() const {
    EXPECT_TRUE(answer && !answer->ok) << (answer ? answer->json : "no answer");
    if (!answer || answer->ok) return "";
    auto v = answer->value();
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
};

CallResult call_command(TestApp& t, const std::string& command, json args = json::object());

}  // namespace vokari::test
