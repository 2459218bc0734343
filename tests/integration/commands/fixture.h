#pragma once
// Commands called as a page would: through run::invoke_handler on the fake
// main thread, with a real database.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "support/fake_reply.h"
#include "support/page_call.h"
#include "support/stub_server.h"
#include "support/test_app.h"
#include "tray/tray.h"

namespace vokari::test {

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // Requests go to 127.0.0.1 only, never to the real service.
    t.set_setting("base_url", refused_base_url());
  }

  // Dispatches on the main thread as the shell does and waits for the answer.
  CallResult call(const std::string& command, json args = json::object()) {
    return call_command(t, command, std::move(args));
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
