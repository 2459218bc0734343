#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/manifest.h"

namespace vokari::app {
namespace {

TEST(Manifest, EveryCapabilityHoldsTheSameCorePermissionsAndItsExtras) {
  std::set<std::string> core(core_permissions().begin(), core_permissions().end());
  EXPECT_EQ(core.size(), 92u) << "a core permission is listed twice";

  const platform::AppConfig config = build_manifest();
  ASSERT_EQ(config.capabilities.size(), 4u);
  for (const auto& cap : config.capabilities) {
    SCOPED_TRACE(cap.identifier);
    ASSERT_EQ(cap.windows.size(), 1u);
    std::set<std::string> granted(cap.permissions.begin(), cap.permissions.end());
    EXPECT_EQ(granted.size(), cap.permissions.size());
    std::set<std::string> extra;
    for (const auto& p : granted) {
      if (!core.contains(p)) extra.insert(p);
    }
    EXPECT_EQ(granted.size() - extra.size(), 92u);
    const std::string& window = cap.windows[0];
    std::set<std::string> expected;
    if (window == "main") expected = {"dialog|open"};
    if (window == "ask") expected = {"window|start_dragging"};
    EXPECT_EQ(extra, expected);
  }
}

TEST(Manifest, ValidationCatchesBuildDefects) {
  platform::AppConfig good = build_manifest();
  EXPECT_TRUE(validate_manifest(good));

  auto with = [&](auto change) {
    platform::AppConfig c = good;
    change(c);
    return validate_manifest(c).has_value();
  };
  EXPECT_FALSE(with([](auto& c) { c.version = "1.0"; }));
  EXPECT_FALSE(with([](auto& c) { c.version = "1.0.3-"; }));
  EXPECT_FALSE(with([](auto& c) { c.version = "v1.0.3"; }));
  EXPECT_FALSE(with([](auto& c) { c.windows.push_back(c.windows[0]); }));
  EXPECT_FALSE(with([](auto& c) { c.capabilities[0].windows = {"settings"}; }));
  EXPECT_FALSE(with([](auto& c) { c.windows[1].page.clear(); }));
}

}  // namespace
}  // namespace vokari::app

namespace vokari::app {
namespace {

TEST(Manifest, TheProgramsUpdaterTakesOneHttpsFeedAndItsKeyFromTheBuild) {
  const platform::AppConfig config = build_manifest();
  EXPECT_EQ(config.version, "1.0.3");
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  // Plain http is for the updater's own test builds only.
  EXPECT_FALSE(config.updater.allow_loopback_http);
}

}  // namespace
}  // namespace vokari::app
