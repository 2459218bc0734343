#pragma once
// The program's core on the fake platform, with a real database in a
// temporary folder: what set-up builds, without the desktop.

#include <functional>
#include <string>

#include "fake/fake_platform.h"
#include "state/app.h"
#include "support/temp_dir.h"

namespace vokari::test {

class TestApp {
 public:
  TestApp();
  // Waits for the program's threads and the fake main thread to be quiet.
  ~TestApp();

  state::AppState& state() { return app.state(); }
  fake::FakeShell& shell() { return platform.shell_; }
  // Runs the work on the fake main thread and waits for it.
  void on_main(const std::function<void()>& work) { platform.shell_.main.run_sync(work); }
  // Waits until no take thread runs and the main thread has nothing queued.
  void settle();

  // Direct database helpers (take the lock).
  void set_setting(const std::string& key, const std::string& value);
  std::string setting(const std::string& key);
  void set_key(const std::string& key);
  // A single integer answered by a query, e.g. "SELECT COUNT(*) FROM usage".
  int64_t count(const std::string& sql);

  fake::FakePlatform platform;
  TempDir dir;
  App app{platform};
};

}  // namespace vokari::test
