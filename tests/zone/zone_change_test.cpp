// The reminder scheduler and the local time while the system's time zone
// changes under the running program, as when the user sets another zone on
// a journey: the file /etc/localtime is replaced. The test binds zone files
// of its own over it, in a mount namespace that this process enters before
// any thread starts, so that the machine's zone stays as it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "db/db.h"
#include "reminders/reminders.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vokari::test {
namespace {

using namespace std::chrono_literals;

std::string& namespace_problem() {
  static std::string problem;
  return problem;
}

// Objects that a scheduler thread, which never ends, may still use.
template <class T>
T& kept(T* object) {
  static std::vector<void*> objects;
  objects.push_back(object);
  return *object;
}

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount namespace of this process's own: as root directly, as another user
// inside a user namespace of its own. Mounts made afterwards stay in it.
std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string direct = std::strerror(errno);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return "no mount namespace of its own: " + direct + "; in a user namespace: " +
             std::strerror(errno);
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return std::string("the user namespace's maps: ") + std::strerror(errno);
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  return {};
}

// A zone file of one fixed offset from UTC, in the compiled form that the C
// library reads.
std::string fixed_zone(int32_t utc_offset_seconds, const std::string& name) {
  std::string out = "TZif";
  out.append(16, '\0');  // version 1, reserved
  auto be32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  // UT/local and standard/wall indicators, leap seconds, transitions, types, name bytes.
  for (uint32_t count : {0u, 0u, 0u, 0u, 1u, static_cast<uint32_t>(name.size() + 1)}) be32(count);
  be32(static_cast<uint32_t>(utc_offset_seconds));
  out.push_back('\0');  // not daylight saving time
  out.push_back('\0');  // its name is the first
  out += name;
  out.push_back('\0');
  return out;
}

class ZoneChange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(namespace_problem().empty()) << namespace_problem(); }

  // Puts a zone of the given offset in place of the system's, over any
  // earlier one, as a new file: what the C library sees when the zone is set.
  void set_system_zone(int hours) {
    const std::string name = (hours < 0 ? "UTC-" : "UTC+") + std::to_string(std::abs(hours));
    const auto file = zones.path() / name;
    std::ofstream(file, std::ios::binary) << fixed_zone(hours * 3600, name);
    ASSERT_EQ(::mount(file.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr), 0)
        << "binding " << file << " over /etc/localtime: " << std::strerror(errno);
  }

  // How many seconds `local` lies from UTC now moved by `hours`.
  double seconds_from_utc_plus(const std::string& local, int hours) {
    auto db = t.state().db.lock();
    auto stmt = db->prepare("SELECT abs(julianday(?1) - julianday('now', ?2)) * 86400.0");
    EXPECT_TRUE(stmt.has_value());
    const std::string shift = std::to_string(hours) + " hours";
    EXPECT_TRUE(stmt->bind(1, std::string_view(local)).has_value());
    EXPECT_TRUE(stmt->bind(2, std::string_view(shift)).has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->real(0).value_or(1e9);
  }

  std::string local_now() {
    auto db = t.state().db.lock();
    return db::local_now(*db).value_or("<failed>");
  }

  TempDir zones;
  // Kept for the rest of the process: a scheduler started on it never ends.
  TestApp& t = kept(new TestApp);
};

// The scheduler runs on for the rest of the process; each pass waits for the
// test to let it go.
struct Passes {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;
  int waiting = 0;  // times the scheduler came to its wait
};

TEST_F(ZoneChange, ADueReminderFiresOnTheNextPassByTheNewClock) {
  set_system_zone(-10);
  // Due by the clock of UTC+10, not by that of UTC-10.
  std::string due_at;
  {
    auto db = t.state().db.lock();
    auto row = db->first_row("SELECT datetime('now', '+5 hours')");
    ASSERT_TRUE(row && *row);
    due_at = (*row)->text(0).value();
    ASSERT_TRUE(db::insert_reminder(*db, "ring hjem", due_at).has_value());
  }
  ASSERT_LT(seconds_from_utc_plus(local_now(), -10), 60.0) << local_now();

  // As long as the scheduler, which waits in its third pass from then on.
  Passes* passes = &kept(new Passes);
  t.platform.sleeper_.on_sleep = [passes](std::chrono::milliseconds d) {
    std::unique_lock lock(passes->mutex);
    const int pass = ++passes->waiting;
    passes->changed.notify_all();
    if (d != 20s) return false;
    passes->changed.wait(lock, [&] { return passes->allowed >= pass; });
    return true;
  };
  auto run_pass = [&] {
    std::unique_lock lock(passes->mutex);
    const int after = ++passes->allowed + 1;
    passes->changed.notify_all();
    return passes->changed.wait_for(lock, 30s, [&] { return passes->waiting >= after; });
  };
  reminders::start_scheduler(t.app);

  ASSERT_TRUE(run_pass());
  EXPECT_TRUE(t.shell().events_named("reminder:update").empty()) << "due at " << due_at;

  set_system_zone(10);
  ASSERT_TRUE(run_pass());
  auto shown = t.shell().events_named("reminder:update");
  ASSERT_EQ(shown.size(), 1u) << "due at " << due_at << ", local time " << local_now();
  EXPECT_EQ(shown[0].payload, R"({"text":"ring hjem"})");
  auto db = t.state().db.lock();
  const auto all = db::list_reminders(*db).value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].notified);
}

// The local time that a new reminder is worked out from.
TEST_F(ZoneChange, LocalNowFollowsTheNewZone) {
  set_system_zone(3);
  EXPECT_LT(seconds_from_utc_plus(local_now(), 3), 60.0) << local_now();
  set_system_zone(-7);
  EXPECT_LT(seconds_from_utc_plus(local_now(), -7), 60.0) << local_now();
}

}  // namespace
}  // namespace vokari::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any thread: a thread started earlier would stay in the machine's
  // namespace. The zone is the system's, as on a desktop: a TZ of the
  // caller's would stand in front of it.
  if (!GTEST_FLAG_GET(list_tests)) {
    ::unsetenv("TZ");
    vokari::test::namespace_problem() = vokari::test::enter_private_mounts();
  }
  return RUN_ALL_TESTS();
}
