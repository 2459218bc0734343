/*
 * Checks how platform::xdg_data_dir picks the app's data folder from XDG_DATA_HOME and HOME. Each
 * case sets both variables through ScopedEnv objects, calls the function and compares the path.
 * Both variables are restored when the case's scope ends, so no case leaks into the next.
 */
#include "platform/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vokari::test {
namespace {

// Sets or unsets one variable for the test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before set runs, because the pointer getenv returns
    // need not survive setenv. An unset variable leaves old_ empty, so the destructor unsets it
    // again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgDataDir, PrefersAnAbsoluteXdgDataHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // Per the table, an absolute XDG_DATA_HOME wins even without HOME. A relative or empty one falls
  // back to HOME plus .local/share. No usable XDG value with HOME unset, empty or relative yields
  // no folder. Example: "relative" with HOME "" gives nullopt.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.vokari.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.vokari.app"},
      {"", "/home/u", "/home/u/.local/share/com.vokari.app"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.vokari.app"},
      {"/x/data", std::nullopt, "/x/data/com.vokari.app"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "", std::nullopt},
      {std::nullopt, "relative/home", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = platform::xdg_data_dir("com.vokari.app");
    // The label names the variables' values, so a failing case can be told apart from the others.
    const std::string label = c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>");
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << label;
      EXPECT_EQ(dir->string(), *c.expected) << label;
    } else {
      EXPECT_FALSE(dir.has_value()) << label;
    }
  }
}

}  // namespace
}  // namespace vokari::test
