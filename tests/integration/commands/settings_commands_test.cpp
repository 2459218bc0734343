/*
 * Drives the settings, microphone, API key, usage, desktop and link commands through
 * CommandsTest's call helper. Each test checks the answer and also what the call changed or left
 * alone: stored settings, state flags, the fake platform's records, shell events and menu
 * refreshes. MicrophoneChoice finds the device the recorder really opens by starting and ending a
 * take and reading the fake audio stream. Table-driven tests name the failing case with
 * SCOPED_TRACE or a streamed value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "fixture.h"
#include "recorder/lifecycle.h"

namespace vokari::test {
namespace {

using SettingsCommands = CommandsTest;

TEST_F(SettingsCommands, GetSettingsAnswersEveryStoredName) {
  // A key no other code uses still comes back from get_settings, value untrimmed. The defaults and
  // the count of at least 17 come from the freshly made database.
  ASSERT_TRUE(call("update_setting", {{"key", "egen_nøgle"}, {"value", " x "}}).ok());
  auto settings = call("get_settings").value();
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings["language"], "da");
  EXPECT_EQ(settings["mic_id"], "");
  EXPECT_EQ(settings["egen_nøgle"], " x ");
  EXPECT_GE(settings.size(), 17u);
  // Every value, booleans and numbers included, is sent as a JSON string.
  for (const auto& [k, v] : settings.items()) EXPECT_TRUE(v.is_string()) << k;
}

TEST_F(SettingsCommands, BaseUrlMustBeHttpsOrHttpToThisMachine) {
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.example.test/v1", true},
      {"  HTTPS://API.Example.test/v1  ", true},
      {"https://", true},
      {"http://localhost:8080/v1", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9/v1", true},
      {"http://[::1]", true},
      {"http://[::1]:8443/v1", true},
      {"http://[::1]/v1", true},
      {"http://localhost.example.com/v1", false},
      {"http://localhostx", false},
      {"http://[::1]x", false},
      {"http://[::1", false},
      {"http://127.0.0.2", false},
      {"http://user@localhost", false},
      {"http://127.0.0.1:80@api.example.test/v1", false},
      {"http://localhost@api.example.test", false},
      {"http://", false},
      {"http://api.example.test", false},
      {"ftp://localhost", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Reset before each case, so a refused value can be checked against a known earlier value.
    t.set_setting("base_url", "https://before.test");
    auto r = call("update_setting", {{"key", "base_url"}, {"value", c.value}});
    if (c.accepted) {
      EXPECT_EQ(r.value(), nullptr);
      EXPECT_EQ(t.setting("base_url"), c.value);  // stored unchanged
    } else {
      EXPECT_EQ(r.error(), "Endpoint skal starte med https:// (http:// kun for localhost).");
      EXPECT_EQ(t.setting("base_url"), "https://before.test");
    }
  }
}

TEST_F(SettingsCommands, UpdateSettingStoresAnyOtherNameUncheckedAndDoesNothingElse) {
  t.shell().clear_events();
  const int refreshes = menu_sets();
  struct Case {
    std::string key, value;
  };
  // "Base_URL" differs from base_url in case, so it escapes the endpoint check. The key match is
  // case-sensitive.
  const Case cases[] = {{"language", "klingon"}, {"Base_URL", "ftp://x"}, {"ptt_key", "right_option"},
                        {"autostart", "true"}, {"active_mode", "7"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call("update_setting", {{"key", c.key}, {"value", c.value}}).ok()) << c.key;
    EXPECT_EQ(t.setting(c.key), c.value);
  }
  // The settings are read when next needed: the push-to-talk key and the
  // login item stay as they were, and nobody is told.
  EXPECT_FALSE(t.state().ptt_right_option.load());
  // Storing autostart through update_setting never touches the login item.
  EXPECT_EQ(t.platform.login_.calls.load(), 0);
  EXPECT_TRUE(t.shell().events().empty());
  EXPECT_EQ(menu_sets(), refreshes);
}

TEST_F(SettingsCommands, SetPttKeySelectsRightOptionOnlyForTheExactText) {
  struct Case {
    std::string key;
    bool right_option;
  };
  // Only the exact text turns the flag on. Different case, a trailing blank or the empty text
  // leave it off.
  const Case cases[] = {{"right_option", true}, {"fn", false}, {"Right_Option", false},
                        {"right_option ", false}, {"", false}};
  for (const auto& c : cases) {
    // The flag is first set to the opposite of the expected value, so each case proves the command
    // wrote it.
    t.state().ptt_right_option = !c.right_option;
    ASSERT_TRUE(call("set_ptt_key", {{"key", c.key}}).ok()) << c.key;
    EXPECT_EQ(t.state().ptt_right_option.load(), c.right_option) << c.key;
    // The text is stored as given, even when it does not select right_option.
    EXPECT_EQ(t.setting("ptt_key"), c.key);
  }
}

TEST_F(SettingsCommands, SetAutostartStoresTheSettingOnlyAfterTheLoginItemChanged) {
  ASSERT_TRUE(call("set_autostart", {{"enabled", true}}).ok());
  EXPECT_TRUE(t.platform.login_.enabled.load());
  EXPECT_EQ(t.setting("autostart"), "true");

  // The login item is changed first. When it fails, its message becomes the answer and the stored
  // setting stays "true".
  t.platform.login_.fail_with = "kunne ikke opdatere login-element";
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}).error(),
            "kunne ikke opdatere login-element");
  EXPECT_EQ(t.setting("autostart"), "true");

  t.platform.login_.fail_with.reset();
  ASSERT_TRUE(call("set_autostart", {{"enabled", false}}).ok());
  EXPECT_FALSE(t.platform.login_.enabled.load());
  EXPECT_EQ(t.setting("autostart"), "false");
}

TEST_F(SettingsCommands, SetMicrophoneStoresTheNameUntrimmedAndTellsEveryone) {
  const int refreshes = menu_sets();
  // Three calls, each giving one settings-changed event to every window ("*") with a null payload
  // and one menu refresh, so the count rises by 3.
  for (const std::string device : {"   ", " USB Mic", ""}) {
    t.shell().clear_events();
    EXPECT_EQ(call("set_microphone", {{"device", device}}).value(), nullptr);
    EXPECT_EQ(t.setting("mic_id"), device);
    auto events = t.shell().events_named("settings-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload, "null");
  }
  EXPECT_EQ(menu_sets(), refreshes + 3);
}

TEST_F(SettingsCommands, ListMicrophonesAnswersAndStoresTheDevices) {
  // The second device is not an input. list_microphones leaves it out and keeps the order of the
  // rest.
  t.platform.audio_.set_devices({{.name = "Indbygget", .id = 1},
                                 {.name = "Højttaler", .id = 2, .input = false},
                                 {.name = "USB: Mic", .id = 3}});
  EXPECT_EQ(call("list_microphones").value(), ordered_json({"Indbygget", "USB: Mic"}));
  EXPECT_EQ(t.state().mics.get(), (std::vector<std::string>{"Indbygget", "USB: Mic"}));

  // With no devices the answer is an empty array, and the cached list in state is emptied too.
  t.platform.audio_.set_devices({});
  EXPECT_EQ(call("list_microphones").value(), ordered_json::array());
  EXPECT_TRUE(t.state().mics.get().empty());
}

// The device the recorder opens for the next take.
class MicrophoneChoice : public CommandsTest {
 protected:
  MicrophoneChoice() {
    // Three devices. The second has a name of blanks, and the third has a leading blank.
    t.platform.audio_.set_devices({{.name = "Fake Mic", .id = 1},
                                   {.name = "   ", .id = 2},
                                   {.name = " USB", .id = 3}});
    t.platform.audio_.set_default(1);
  }
  // Settle so background work from the takes ends before the fixture is torn down.
  ~MicrophoneChoice() override { t.settle(); }

  // Starts a take, polls up to 500 × 10 ms = 5 s for a new stream, ends the take and reads the
  // device. If no stream was built in time, the name returned belongs to an earlier take.
  std::string next_take_device() {
    const int built = t.platform.audio_.streams_built.load();
    t.on_main([&] { recorder::begin(t.app, state::Intent::Dictation); });
    for (int i = 0; i < 500 && t.platform.audio_.streams_built.load() == built; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.on_main([&] { recorder::end(t.app); });
    return t.platform.audio_.last_stream_device();
  }
};

TEST_F(MicrophoneChoice, EnsureMicHandsTheRecorderTheStoredName) {
  struct Case {
    std::string mic_id, device;
  };
  // A name of blanks is a name here; only the empty text means the default.
  for (const auto& c : {Case{"   ", "   "}, Case{"", "Fake Mic"}, Case{" USB", " USB"}}) {
    t.set_setting("mic_id", c.mic_id);
    EXPECT_EQ(call("ensure_mic").value(), nullptr);
    EXPECT_EQ(next_take_device(), c.device) << "'" << c.mic_id << "'";
  }
}

TEST_F(MicrophoneChoice, SetMicrophoneTreatsBlanksAsTheSystemDefault) {
  struct Case {
    std::string device, opened;
  };
  // Unlike ensure_mic, set_microphone stores "   " as given but opens the default device for it,
  // just as for the empty text.
  for (const auto& c : {Case{" USB", " USB"}, Case{"   ", "Fake Mic"}, Case{"", "Fake Mic"}}) {
    EXPECT_EQ(call("set_microphone", {{"device", c.device}}).value(), nullptr);
    EXPECT_EQ(t.setting("mic_id"), c.device);
    EXPECT_EQ(next_take_device(), c.opened) << "'" << c.device << "'";
  }
}

TEST_F(SettingsCommands, ApiKeyIsReportedAndCleared) {
  EXPECT_EQ(call("has_api_key").value(), false);
  // A stored key is reported only as present; the answer is true, never the key itself.
  t.set_key("sk-test");
  EXPECT_EQ(call("has_api_key").value(), true);
  EXPECT_EQ(call("clear_api_key").value(), nullptr);
  EXPECT_EQ(call("has_api_key").value(), false);
  EXPECT_EQ(call("clear_api_key").value(), nullptr);  // nothing stored: still fine
}

TEST_F(SettingsCommands, ResetUsageEmptiesTheRecordAndRefreshesTheMenu) {
  {
    auto db = t.state().db.lock();
    // 0.25 + 0.5 = 0.75 across two rows.
    ASSERT_TRUE(db::insert_usage(*db, "clean", 100, 0.25).has_value());
    ASSERT_TRUE(db::insert_usage(*db, "transcribe", 0, 0.5).has_value());
  }
  auto before = call("get_usage_summary").value();
  EXPECT_EQ(before["count"], 2);
  EXPECT_DOUBLE_EQ(before["total_dkk"].get<double>(), 0.75);
  const int refreshes = menu_sets();

  EXPECT_EQ(call("reset_usage").value(), nullptr);
  // The exact JSON text shows the field order and that the zeros are sent as doubles.
  EXPECT_EQ(call("get_usage_summary").answer->json,
            R"({"total_dkk":0.0,"today_dkk":0.0,"count":0})");
  EXPECT_EQ(menu_sets(), refreshes + 1);
  // The menu is read under the status item's mutex, the lock that guards it while it is written.
  std::lock_guard lock(status_item().mutex);
  // The second menu line shows today's amount with two decimals and a comma as the separator.
  EXPECT_EQ(status_item().menu[1].text, "Forbrug i dag: 0,00 kr.");
}

TEST_F(SettingsCommands, AccessibilityIsAskedWithoutPrompt) {
  for (bool trusted : {true, false}) {
    t.platform.keys_.trusted = trusted;
    EXPECT_EQ(call("accessibility_ok").value(), trusted);
  }
  // Neither call asked the user, for either trust value.
  EXPECT_EQ(t.platform.keys_.prompts.load(), 0);
}

TEST_F(SettingsCommands, WaylandSessionIsTheKeyMonitorsAnswer) {
  for (bool wayland : {true, false}) {
    t.platform.keys_.wayland = wayland;
    EXPECT_EQ(call("wayland_session").value(), wayland);
  }
}

TEST_F(SettingsCommands, TrayAvailableFollowsTheDesktopAndQuitAppEndsAsAfslutDoes) {
  // Before the item exists, and while the desktop has not told: shown.
  EXPECT_EQ(call("tray_available").value(), true);
  // Creating the status item starts the tracking of whether the desktop shows it.
  status_item();
  for (bool shown : {false, true, false}) {
    t.shell().report_shown(shown);
    // The shell's report is handled on the main queue, so it is drained before asking.
    t.shell().main.drain();
    EXPECT_EQ(call("tray_available").value(), shown);
  }
  EXPECT_EQ(t.shell().exit_code.load(), -1);
  EXPECT_EQ(call("quit_app").value(), nullptr);
  // quit_app sets the exit code from -1 to 0.
  EXPECT_EQ(t.shell().exit_code.load(), 0);
}

TEST_F(SettingsCommands, SettingsPanesOpenAndFailuresAreDropped) {
  EXPECT_EQ(call("open_microphone_settings").value(), nullptr);
  EXPECT_EQ(call("open_accessibility_settings").value(), nullptr);
  t.platform.opener_.fail = true;
  EXPECT_EQ(call("open_microphone_settings").value(), nullptr);
  // The opener records an attempt even when it fails, hence the third entry, and the command still
  // answers null.
  EXPECT_EQ(t.platform.opener_.opened(),
            (std::vector<std::string>{"sound-settings", "accessibility-settings", "sound-settings"}));
}

TEST_F(SettingsCommands, OpenUrlOpensHttpsLinksOnly) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://platform.example.test/billing", "https://platform.example.test/billing"},
      {"  https://x.test/a b \n", "https://x.test/a b"},
      {"HTTPS://X.test/Path", "HTTPS://X.test/Path"},
      {"http://x.test", std::nullopt},
      {"mailto:a@x.test", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
      {" https:/x.test", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = t.platform.opener_.opened().size();
    auto r = call("open_url", {{"url", c.url}});
    auto opened = t.platform.opener_.opened();
    if (c.opened) {
      EXPECT_EQ(r.value(), nullptr);
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), *c.opened);
    } else {
      EXPECT_EQ(r.error(), "kun https-links kan åbnes");
      EXPECT_EQ(opened.size(), before);
    }
  }
  t.platform.opener_.fail = true;
  // A failed open of an accepted link is dropped and answered with null.
  EXPECT_EQ(call("open_url", {{"url", "https://x.test"}}).value(), nullptr);
}

TEST_F(SettingsCommands, AppVersionIsTheManifestVersion) {
  EXPECT_EQ(call("app_version").value(), "1.0.3");
}

}  // namespace
}  // namespace vokari::test
