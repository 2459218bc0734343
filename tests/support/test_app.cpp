/*
 * Builds the program's state the way set-up does, but on the fake platform. It uses one fake
 * microphone as the default, a data folder inside the temporary folder, a real database, an HTTP
 * client and a recorder, all handed to the app. The helpers lock the state's database for each
 * call and turn every failed result into an exception, so a test stops at the first broken step.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "audio/recorder.h"
#include "core/threads.h"
#include "db/db.h"
#include "db/secret.h"
#include "http/client.h"

namespace vokari::test {

TestApp::TestApp() {
  platform.audio_.set_devices({{.name = "Fake Mic", .id = 1}});
  platform.audio_.set_default(1);
  platform.shell_.data_dir = dir.path() / "data";
  auto conn = db::open(app);
  if (!conn) throw std::runtime_error("db::open: " + conn.error().chain());
  auto client = http::Client::create();
  if (!client) throw std::runtime_error("http client: " + client.error().chain());
  auto recorder = std::make_unique<audio::Recorder>(platform.audio_, std::nullopt);
  app.manage(std::make_unique<state::AppState>(std::move(*conn), std::move(*client),
                                               std::move(recorder)));
}

TestApp::~TestApp() { settle(); }

void TestApp::settle() {
  // Three rounds are made because main-thread work drained in one round can start new thread work,
  // and finished threads can queue more main-thread work; one pass could leave either behind.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(threads::wait_idle(std::chrono::seconds(30))) << "threads still running";
    platform.shell_.main.drain();
  }
}

void TestApp::set_setting(const std::string& key, const std::string& value) {
  auto db = state().db.lock();
  auto r = db::set_setting(*db, key, value);
  if (!r) throw std::runtime_error(r.error().message());
}

std::string TestApp::setting(const std::string& key) {
  auto db = state().db.lock();
  // A missing setting reads as "<missing>", so a test compares against a plain string instead of
  // an optional.
  return db::get_setting(*db, key).value_or("<missing>");
}

void TestApp::set_key(const std::string& key) {
  auto db = state().db.lock();
  auto r = secret::set_key(*db, key);
  if (!r) throw std::runtime_error(r.error().message());
}

int64_t TestApp::count(const std::string& sql) {
  auto db = state().db.lock();
  auto stmt = db->prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message());
  auto row = stmt->step();
  // Both a failed step and a step that returns no row throw, so the value is read only when a row
  // exists.
  if (!row || !*row) throw std::runtime_error("no row");
  auto v = stmt->integer(0);
  if (!v) throw std::runtime_error(v.error().message());
  return *v;
}

}  // namespace vokari::test
