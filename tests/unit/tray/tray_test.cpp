/*
 * Checks how the tray menu is built, refreshed and answered, against a fake shell that records the
 * status item's menu, tooltip and icon. Small helpers flatten menu entries to one-line strings,
 * find a submenu by title prefix and list checked ids, so each test compares plain vectors of
 * strings. The fixture builds the tray on the main thread and stores it in the shared tray slot
 * before any test runs. A refresh only queues work, so every read of the menu first drains the
 * main queue and then takes the status item's mutex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "support/test_app.h"
#include "tray/icons.h"
#include "tray/tray.h"

namespace vokari {
namespace {

using platform::Menu;
using platform::MenuItem;

// One menu entry flattened to a line, e.g. "check mode:2 Vibe Code [x]".
std::string line(const MenuItem& m) {
  // Each kind gets its own shape: a separator becomes "---", a submenu shows only its title, a
  // check entry adds "[x]" or "[ ]", and a plain item adds " (off)" when disabled.
  switch (m.kind) {
    case MenuItem::Kind::Separator: return "---";
    case MenuItem::Kind::Submenu: return "sub " + m.text;
    case MenuItem::Kind::Check:
      return "check " + m.id + " " + m.text + (m.checked ? " [x]" : " [ ]");
    case MenuItem::Kind::Item: return "item " + m.id + " " + m.text + (m.enabled ? "" : " (off)");
  }
  // Reached only for a kind value that none of the four cases names.
  return "?";
}

std::vector<std::string> lines(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& m : menu) out.push_back(line(m));
  return out;
}

// Matches on a prefix because a submenu's title can carry the current choice, e.g. "Tilstand: Vibe
// Code". It throws rather than returning a dummy entry, so a missing submenu fails the test at
// once.
const MenuItem& submenu(const Menu& menu, const std::string& title_prefix) {
  for (const auto& m : menu) {
    if (m.kind == MenuItem::Kind::Submenu && m.text.starts_with(title_prefix)) return m;
  }
  throw std::runtime_error("no submenu " + title_prefix);
}

// Keeps the children's order. An empty result means no entry is checked, as the "99" mode case
// expects.
std::vector<std::string> checked_ids(const MenuItem& sub) {
  std::vector<std::string> out;
  for (const auto& c : sub.children) {
    if (c.checked) out.push_back(c.id);
  }
  return out;
}

// The fake shell keeps each PNG's bytes as the image's pixels.
using Drawings = std::vector<std::vector<uint8_t>>;
// Copies each PNG's bytes into a vector so the result compares directly with drawn(), which reads
// the fake's pixel buffers.
Drawings pngs(const std::vector<std::span<const uint8_t>>& files) {
  Drawings out;
  for (auto file : files) out.emplace_back(file.begin(), file.end());
  return out;
}
Drawings drawn(const platform::Icon& icon) {
  Drawings out;
  for (const auto& image : icon) out.push_back(image.rgba);
  return out;
}

class TrayTest : public ::testing::Test {
 protected:
  // The second microphone name holds colons, so the tests show that a "mic:" id keeps everything
  // after its first colon.
  void SetUp() override {
    t.state().mics.set({"USB Mic", "open:odd:name"});
    t.on_main([&] {
      auto item = tray::build(t.app);
      // A failing ASSERT here returns only from the lambda, so the tray slot stays empty and the
      // message shows the build error.
      ASSERT_TRUE(item.has_value()) << item.error().message();
      *t.state().tray.lock() = std::move(*item);
    });
  }

  // Valid once SetUp's build has made the status item.
  fake::FakeStatusItem& item() { return *t.shell().status_item; }

  // Refreshes and answers the menu shown afterwards.
  Menu refreshed() {
    // refresh() only queues the rebuild on the main thread. Draining runs it before the menu is
    // read, and the lock guards against a concurrent writer. The menu is returned by value so no
    // lock is held afterwards.
    tray::refresh(t.app);
    t.shell().main.drain();
    std::lock_guard lock(item().mutex);
    return item().menu;
  }

  // The first two values are fixed. Only the cost matters to the usage line, and costs build up
  // across calls.
  void add_usage(double cost) {
    auto db = t.state().db.lock();
    ASSERT_TRUE(db::insert_usage(*db, "clean", 10, cost).has_value());
  }

  // Removes the row entirely, which the tests treat as a different case from any stored value.
  void delete_setting(const std::string& key) {
    auto db = t.state().db.lock();
    ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = ?1", {key}).has_value());
  }

  test::TestApp t;
};

// The menu's positions matter to the other tests: index 3 is the mode submenu, 4 the microphone
// submenu and 5 the listening check.
TEST_F(TrayTest, BuildShowsTheWholeMenuWithTheIdleTemplateIcon) {
  std::lock_guard lock(item().mutex);
  EXPECT_EQ(lines(item().menu), (std::vector<std::string>{
                                    "item status_display Status: Klar (off)",
                                    "item usage_display Forbrug i dag: 0,00 kr. (off)",
                                    "---",
                                    "sub Tilstand: Diktering",
                                    "sub Mikrofon",
                                    "check listening Lyt aktiv [x]",
                                    "---",
                                    "item open Åbn Vokari",
                                    "item historik Historik",
                                    "---",
                                    "item quit Afslut",
                                }));
  EXPECT_EQ(lines(item().menu[3].children),
            (std::vector<std::string>{"check mode:1 Diktering [x]", "check mode:2 Vibe Code [ ]",
                                      "check mode:3 Professionel [ ]", "check mode:4 Prompt [ ]"}));
  // The system default has the empty id "mic:" and is checked when no microphone is chosen.
  EXPECT_EQ(lines(item().menu[4].children),
            (std::vector<std::string>{"check mic: Systemstandard [x]", "check mic:USB Mic USB Mic [ ]",
                                      "check mic:open:odd:name open:odd:name [ ]"}));
  EXPECT_EQ(item().tooltip, "Vokari");
  EXPECT_EQ(drawn(item().icon), pngs(icons::idle()));
  // The icon is set as a template image.
  EXPECT_TRUE(item().icon_template);
}

TEST_F(TrayTest, ActiveModeDecidesCheckAndTitle) {
  struct Case {
    std::optional<std::string> active_mode;  // none: no row
    std::vector<std::string> checked;
    std::string title;
  };
  // "+3" is read as mode 3. "abc" and a missing row fall back to mode 1. An unknown id "99" keeps
  // the fallback title but checks nothing.
  const Case cases[] = {
      {"2", {"mode:2"}, "Tilstand: Vibe Code"},
      {"+3", {"mode:3"}, "Tilstand: Professionel"},
      {"abc", {"mode:1"}, "Tilstand: Diktering"},
      {std::nullopt, {"mode:1"}, "Tilstand: Diktering"},
      {"99", {}, "Tilstand: Diktering"},
  };
  // The cases share one fixture, so each one overwrites or deletes the row the previous case left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active_mode.value_or("<no row>"));
    if (c.active_mode) {
      t.set_setting("active_mode", *c.active_mode);
    } else {
      delete_setting("active_mode");
    }
    Menu menu = refreshed();
    const MenuItem& modes = submenu(menu, "Tilstand: ");
    EXPECT_EQ(modes.text, c.title);
    EXPECT_EQ(checked_ids(modes), c.checked);
  }
}

// A mode the user creates gets a database id, and when that id is active its name titles the
// submenu.
TEST_F(TrayTest, UserModeNamedAfterAnActiveIdTitlesTheSubmenu) {
  int64_t id = 0;
  {
    auto db = t.state().db.lock();
    id = db::create_mode(*db, "Min tilstand", "", "prompt", "").value();
  }
  t.set_setting("active_mode", std::to_string(id));
  const Menu menu = refreshed();
  const MenuItem& modes = submenu(menu, "Tilstand: ");
  EXPECT_EQ(modes.text, "Tilstand: Min tilstand");
  EXPECT_EQ(checked_ids(modes), std::vector<std::string>{"mode:" + std::to_string(id)});
}

TEST_F(TrayTest, MicIdDecidesTheMicrophoneCheck) {
  struct Case {
    std::optional<std::string> mic_id;
    std::vector<std::string> checked;
  };
  // Matching is exact: "usb mic" differs in case and checks nothing, as do blank spaces. Both a
  // missing row and an empty value check the system default.
  const Case cases[] = {
      {std::nullopt, {"mic:"}},
      {"", {"mic:"}},
      {"USB Mic", {"mic:USB Mic"}},
      {"open:odd:name", {"mic:open:odd:name"}},
      {"usb mic", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mic_id.value_or("<no row>"));
    if (c.mic_id) {
      t.set_setting("mic_id", *c.mic_id);
    } else {
      delete_setting("mic_id");
    }
    EXPECT_EQ(checked_ids(submenu(refreshed(), "Mikrofon")), c.checked);
  }
}

TEST_F(TrayTest, TodaysCostHasTwoDecimalsAndADecimalComma) {
  struct Case {
    double add;
    std::string shown;
  };
  // Costs add up: 0.5, then 3.14159 more, then a large amount.
  const Case cases[] = {{0.5, "Forbrug i dag: 0,50 kr."},
                        {2.64159, "Forbrug i dag: 3,14 kr."},
                        {1234.0, "Forbrug i dag: 1237,14 kr."}};
  // Usage adds up: 0.5 + 2.64159 = 3.14159, shown as "3,14", then + 1234 gives 1237.14159, shown
  // as "1237,14" with no thousands separator.
  for (const auto& c : cases) {
    add_usage(c.add);
    // Index 1 is the disabled usage line.
    EXPECT_EQ(line(refreshed()[1]), "item usage_display " + c.shown + " (off)");
  }
}

TEST_F(TrayTest, RefreshShowsStatusListeningAndTheRecordingIcon) {
  // Clearing listening unchecks index 5. Recording switches the icon and adds the status text to
  // the tooltip after a dash.
  t.state().status_text.set("Optager…");
  t.state().listening = false;
  t.state().recording = true;
  Menu menu = refreshed();
  EXPECT_EQ(line(menu[0]), "item status_display Status: Optager… (off)");
  EXPECT_EQ(line(menu[5]), "check listening Lyt aktiv [ ]");
  {
    std::lock_guard lock(item().mutex);
    EXPECT_EQ(item().tooltip, "Vokari — Optager…");
    EXPECT_EQ(drawn(item().icon), pngs(icons::recording()));
    EXPECT_TRUE(item().icon_template);
  }
  // When recording ends, the next refresh goes back to the idle drawings.
  t.state().recording = false;
  refreshed();
  std::lock_guard lock(item().mutex);
  EXPECT_EQ(drawn(item().icon), pngs(icons::idle()));
}

TEST_F(TrayTest, IconsComeInEveryDrawingAsTemplates) {
  std::lock_guard lock(item().mutex);
  // Four images, checked in order: 44, 16, 22 and 24 pixels square. The idle and recording sets
  // must differ.
  ASSERT_EQ(item().icon.size(), 4u);
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (const auto& image : item().icon) sizes.emplace_back(image.width, image.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{44, 44}, {16, 16}, {22, 22}, {24, 24}}));
  EXPECT_NE(pngs(icons::idle()), pngs(icons::recording()));
}

// Where nothing on the desktop shows the item, the settings window stands in
// for it from the start; later comings and goings of a panel only reach the
// pages, whose banner follows them.
TEST_F(TrayTest, WithoutAPanelAtStartTheSettingsWindowShowsOnce) {
  struct Case {
    std::vector<bool> reports;
    std::vector<std::string> window_ops;
    bool said;
  };
  // Only a "not shown" report at start-up shows and focuses the settings window, once, with one
  // line on stderr. Later reports, or a panel present at start, only send events.
  const Case cases[] = {
      {{false, true, false}, {"show", "focus"}, true},
      {{true, false, true}, {}, false},
      {{true}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reports));
    // A new app per case, so each case starts from its own first report rather than from the
    // fixture's state.
    test::TestApp fresh;
    fresh.on_main([&] {
      auto built = tray::build(fresh.app);
      ASSERT_TRUE(built.has_value());
      *fresh.state().tray.lock() = std::move(*built);
    });
    // Clears the window operations and events the build made, so only the reports' effects are
    // compared.
    fresh.shell().win("main").clear_ops();
    fresh.shell().clear_events();
    std::vector<std::string> sent;
    ::testing::internal::CaptureStderr();
    for (bool shown : c.reports) {
      fresh.shell().report_shown(shown);
      fresh.shell().main.drain();
      // tray::shown follows the latest report.
      EXPECT_EQ(tray::shown(fresh.app), shown);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    for (const auto& e : fresh.shell().events_named("tray-available")) sent.push_back(e.payload);
    std::vector<std::string> expected;
    for (bool shown : c.reports) expected.push_back(shown ? "true" : "false");
    // One "tray-available" event is expected per report, with "true" or "false" as its payload, in
    // report order.
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(fresh.shell().win("main").ops(), c.window_ops);
    EXPECT_EQ(said, c.said ? "Vokari: intet panel kan vise Vokaris ikon (ingen StatusNotifier-vært "
                             "og ingen systembakke); viser indstillingsvinduet\n"
                           : "");
  }
}

// A refresh can be queued before set-up has stored the status item (a take's
// thread, a reminder): its rebuild must pass over the missing item, and the
// item, once there, takes the next refresh.
TEST_F(TrayTest, RefreshBeforeTheStatusItemExistsWaitsForIt) {
  // Takes the status item out of the shared slot, so the refresh finds no item. The cast reaches
  // the fake's menu_sets counter.
  auto kept = std::move(*t.state().tray.lock());
  auto& fake = static_cast<fake::FakeStatusItem&>(*kept);
  const int sets = fake.menu_sets;
  t.state().status_text.set("Behandler…");
  tray::refresh(t.app);
  t.shell().main.drain();
  // The refresh that ran without an item left the slot empty.
  EXPECT_EQ(*t.state().tray.lock(), nullptr);
  *t.state().tray.lock() = std::move(kept);
  Menu menu = refreshed();
  // Exactly one more menu set: the skipped refresh set none, and the refresh after the item is
  // restored sets one.
  EXPECT_EQ(fake.menu_sets, sets + 1);
  EXPECT_EQ(line(menu[0]), "item status_display Status: Behandler… (off)");
}

TEST_F(TrayTest, ChoosingAModeStoresItTellsThePagesAndChecksIt) {
  // Clears earlier events so exactly one settings-changed event can be counted.
  t.shell().clear_events();
  t.shell().click_menu("mode:3");
  t.shell().main.drain();
  EXPECT_EQ(t.setting("active_mode"), "3");
  auto events = t.shell().events_named("settings-changed");
  ASSERT_EQ(events.size(), 1u);
  // The event goes to every page ("*") and carries no data.
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, "null");
  std::lock_guard lock(item().mutex);
  EXPECT_EQ(checked_ids(submenu(item().menu, "Tilstand: ")), std::vector<std::string>{"mode:3"});
}

TEST_F(TrayTest, MenuIdsThatChangeNothing) {
  t.set_setting("active_mode", "2");
  // Rejected ids: an empty or non-digit suffix, spaces, "+-", a number too large for 64 bits, the
  // disabled display items, the wrong case and the empty id. The "+3" that a stored setting
  // accepts is not among them. Each id must leave the mode, the events and the exit code
  // unchanged.
  for (const std::string id : {"mode:", "mode:x", "mode: 3", "mode:3 ", "mode:+-3",
                               "mode:99999999999999999999", "status_display", "usage_display",
                               "Mode:3", ""}) {
    SCOPED_TRACE(id);
    t.shell().clear_events();
    t.shell().click_menu(id);
    t.shell().main.drain();
    EXPECT_EQ(t.setting("active_mode"), "2");
    EXPECT_TRUE(t.shell().events().empty());
    // -1 means no exit was requested.
    EXPECT_EQ(t.shell().exit_code, -1);
  }
}

TEST_F(TrayTest, ChoosingAMicrophoneStoresTheWholeRestOfTheId) {
  // The empty name selects the system default. It is stored as an empty value and checks "mic:".
  for (const std::string name : {"open:odd:name", ""}) {
    t.shell().clear_events();
    t.shell().click_menu("mic:" + name);
    t.shell().main.drain();
    EXPECT_EQ(t.setting("mic_id"), name);
    EXPECT_EQ(t.shell().events_named("settings-changed").size(), 1u);
    std::lock_guard lock(item().mutex);
    EXPECT_EQ(checked_ids(submenu(item().menu, "Mikrofon")),
              std::vector<std::string>{"mic:" + name});
  }
}

TEST_F(TrayTest, ListeningFlipsAndTheMenuFollows) {
  // SetUp's menu has listening checked, so the first click turns it off and the second turns it
  // back on.
  for (bool expected : {false, true}) {
    t.shell().click_menu("listening");
    t.shell().main.drain();
    EXPECT_EQ(t.state().listening.load(), expected);
    std::lock_guard lock(item().mutex);
    EXPECT_EQ(item().menu[5].checked, expected);
  }
}

TEST_F(TrayTest, OpenAndHistorikShowAndFocusTheSettingsWindow) {
  for (const std::string id : {"open", "historik"}) {
    t.shell().win("main").clear_ops();
    t.shell().click_menu(id);
    // Both ids show the same main window and then focus it.
    EXPECT_EQ(t.shell().win("main").ops(), (std::vector<std::string>{"show", "focus"})) << id;
  }
  t.shell().remove_window("main");
  // With no main window, the click must neither fail nor end the program.
  t.shell().click_menu("open");  // no settings window: nothing to show
  EXPECT_EQ(t.shell().exit_code, -1);
}

TEST_F(TrayTest, QuitEndsWithCodeZero) {
  // Quit requests exit with status 0.
  t.shell().click_menu("quit");
  EXPECT_EQ(t.shell().exit_code, 0);
}

}  // namespace
}  // namespace vokari
