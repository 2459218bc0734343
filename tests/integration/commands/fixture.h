#pragma once
// Commands called as a page would: through run::invoke_handler on the fake
// main thread, with a real database.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "support/fake_reply.h"
#include "support/stub_server.h"
#include "support/test_app.h"
#include "tray/tray.h"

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

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // Requests go to 127.0.0.1 only, never to the real service.
    t.set_setting("base_url", refused_base_url());
  }

  // Dispatches on the main thread as the shell does and waits for the answer.
  CallResult call(const std::string& command, json args = json::object()) {
    CallResult r;
    r.reply = std::make_shared<FakeReply>();
    platform::Invocation inv{command, std::move(args), "main", r.reply};
    t.on_main([&] { r.handled = run::invoke_handler(t.app, std::move(inv)); });
    if (r.handled) r.answer = r.reply->wait();
    return r;
  }

  // The menu-bar item, for commands that refresh the menu.
  fake::FakeStatusItem& status_item() {
    if (t.shell().status_item == nullptr) {
      t.on_main([&] {
        auto item = tray::build(t.app);
        ASSERT_TRUE(item.has_value());
        *t.state().tray.lock() = std::move(*item);
      });
    }
    return *t.shell().status_item;
  }
  int menu_sets() {
    t.shell().main.drain();
    std::lock_guard lock(status_item().mutex);
    return status_item().menu_sets;
  }

  // Declared before the app, so the app's pooled connections close before the
  // server stops (it would otherwise wait for them to time out).
  std::optional<StubServer> stub_server;
  TestApp t;
};

}  // namespace vokari::test
