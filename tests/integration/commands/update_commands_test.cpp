// check_update and install_update through the dispatcher, on the fake updater.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "fixture.h"
#include "support/eventually.h"

namespace vokari::test {
namespace {

class UpdateCommands : public CommandsTest {
 protected:
  // The fake updater shared with the app through the test platform. Tests set its offer, errors
  // and hooks.
  fake::FakeUpdater& updater() { return t.platform.updater_; }

  // Nothing but the answer: no event, notification, installation or restart.
  void expect_nothing_else(int installs = 0) {
    EXPECT_TRUE(t.shell().events().empty());
    EXPECT_TRUE(t.shell().notifications.empty());
    EXPECT_EQ(updater().installs.load(), installs);
    EXPECT_EQ(t.shell().restarts.load(), 0);
  }
};

TEST_F(UpdateCommands, CheckUpdateAnswersUpdateInfoOrNullOrTheUpdatersMessage) {
  struct Case {
    std::string name;
    std::function<void(fake::FakeUpdater&)> set;
    bool ok;
    std::string answer;  // the JSON sent, or the error text
  };
  // notes of nullopt is sent as the empty text. Errors from building the updater or from the check
  // come back word for word.
  const Case cases[] = {
      {"newer with notes",
       [](auto& u) { u.offer = platform::Release{"1.0.4", "Rettelser", "", "u", "s"}; }, true,
       R"({"version":"1.0.4","notes":"Rettelser"})"},
      {"newer without notes",
       [](auto& u) { u.offer = platform::Release{"1.0.4", std::nullopt, "", "u", "s"}; }, true,
       R"({"version":"1.0.4","notes":""})"},
      {"up to date", [](auto& u) { u.offer.reset(); }, true, "null"},
      {"the updater cannot be built",
       [](auto& u) { u.build_error = "ugyldig offentlig nøgle til opdateringer: ikke base64"; },
       false, "ugyldig offentlig nøgle til opdateringer: ikke base64"},
      {"the check fails",
       [](auto& u) { u.check_error = "kunne ikke hente opdateringsoversigten: HTTP 404"; }, false,
       "kunne ikke hente opdateringsoversigten: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both errors are cleared each time so one case's failure does not leak into the next. The
    // offer lasts until a case resets it.
    updater().build_error.reset();
    updater().check_error.reset();
    c.set(updater());
    auto r = call("check_update");
    // handled means the dispatcher knew the name; answer means a reply was sent.
    ASSERT_TRUE(r.handled && r.answer);
    EXPECT_EQ(r.answer->ok, c.ok);
    EXPECT_EQ(c.ok ? r.answer->json : r.error(), c.answer);
  }
  expect_nothing_else();
}

TEST_F(UpdateCommands, InstallUpdateWhenUpToDateOrFailingAnswersAndChangesNothing) {
  // With no offer there is nothing to install: the answer is null and no install is attempted.
  auto none = call("install_update");
  EXPECT_EQ(none.answer->json, "null");
  expect_nothing_else();

  updater().offer = platform::Release{"1.0.4", std::nullopt, "", "u", "s"};
  updater().install_error = "opdateringen er signeret med en anden nøgle";
  auto refused = call("install_update");
  EXPECT_EQ(refused.error(), "opdateringen er signeret med en anden nøgle");
  // A refused install still counts as one attempt.
  expect_nothing_else(1);

  updater().install_error.reset();
  updater().check_error = "kunne ikke hente opdateringsoversigten: HTTP 500";
  // A failing check stops before installing, so the count stays at 1.
  EXPECT_EQ(call("install_update").error(), "kunne ikke hente opdateringsoversigten: HTTP 500");
  EXPECT_EQ(updater().installs.load(), 1);
}

TEST_F(UpdateCommands, AnInstalledUpdateRestartsAtOnceAndIsNeverAnswered) {
  updater().offer = platform::Release{"1.0.4", std::nullopt, "", "u", "s"};
  // A take in progress does not hold it.
  t.state().recording = true;
  t.state().busy = true;
  auto reply = std::make_shared<FakeReply>();
  t.on_main([&] {
    // The update installs even with recording and busy set.
    EXPECT_TRUE(run::invoke_handler(t.app, {"install_update", json::object(), "main", reply}));
  });
  ASSERT_TRUE(eventually([&] { return t.shell().restarts.load() == 1; }));
  // The job lets go of the reply once it is done; no answer came.
  ASSERT_TRUE(eventually([&] { return reply.use_count() == 1; }));
  EXPECT_EQ(reply->answers(), 0);
  EXPECT_EQ(updater().installed, std::vector<std::string>{"1.0.4"});
  // Its own check: it did not rely on an earlier check_update.
  EXPECT_EQ(updater().checks.load(), 1);

  t.shell().restart_error = "genstart mislykkedes: No such file or directory";
  // When the restart fails, the error becomes the answer.
  EXPECT_EQ(call("install_update").error(), "genstart mislykkedes: No such file or directory");
}

TEST_F(UpdateCommands, BothRunOffTheMainThreadWhileTheUpdaterWorks) {
  updater().offer = platform::Release{"1.0.4", std::nullopt, "", "u", "s"};
  updater().install_error = "afbrudt";
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Holds the install until the test sets release, so the test can make calls while it is running.
  updater().on_install = [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  };
  auto install = std::make_shared<FakeReply>();
  t.on_main([&] { run::invoke_handler(t.app, {"install_update", json::object(), "main", install}); });
  // Waits until the install has started, so the calls below happen while it is blocked.
  ASSERT_TRUE(eventually([&] { return updater().installs.load() == 1; }));
  // While the download blocks, the main thread answers other calls.
  EXPECT_EQ(call("app_version").value(), "1.0.3");
  EXPECT_EQ(call("check_update").answer->json, R"({"version":"1.0.4","notes":""})");
  EXPECT_EQ(install->answers(), 0);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(install->wait());
  // The install error is answered as a JSON string once the blocked install returns.
  EXPECT_EQ(install->answer()->json, R"("afbrudt")");
}

}  // namespace
}  // namespace vokari::test
