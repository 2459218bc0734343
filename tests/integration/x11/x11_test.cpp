// The X11 backends against a real X server (Xvfb started by the test), with
// xdotool and xclip as the other programs on the desktop.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake/fake_platform.h"
#include "inject/inject.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/xtest_synth.h"
#include "state/app.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include "support/eventually.h"

// Allocations that the font and text layout libraries keep for the whole
// process, reached from the GTK text view.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:pango_layout_get_size\n";
}
// Full stacks, so that the suppressions above see the library frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vokari {
namespace {

using namespace std::chrono_literals;

// Time-outs for the steps that should succeed: a loaded machine (sanitizers,
// parallel tests) can hold the main thread past the product's 1 s.
constexpr auto kPatient = std::chrono::milliseconds(10000);

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    if (::access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  return test::eventually(pred, limit);
}

struct Output {
  int status = -1;
  std::string out;
};

// Runs a command line of fixed test text through the shell and collects stdout.
Output run(const std::string& command) {
  Output result;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

// Xvfb on a free display, ended by the kernel when the test process ends, so
// no GTK connection ever sees its server go away.
std::optional<std::string> start_xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

// The GTK main thread of the test process.
class GtkLoop {
 public:
  static GtkLoop& get() {
    static GtkLoop loop;
    return loop;
  }
  bool on_main() const { return std::this_thread::get_id() == thread_.get_id(); }
  void post(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> w(static_cast<std::function<void()>*>(data));
          (*w)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), nullptr);
  }
  void run_sync(const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      work();
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

 private:
  GtkLoop() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&ready] {
      gtk_init(nullptr, nullptr);
      ready.set_value();
      gtk_main();
    });
    thread_.detach();
    started.wait();
  }
  std::thread thread_;
};

// The fake shell, with the main thread of GTK.
class GtkTestShell : public fake::FakeShell {
 public:
  Result<void> run_on_main(std::function<void()> work) override {
    GtkLoop::get().post(std::move(work));
    return {};
  }
  bool on_main_thread() const override { return GtkLoop::get().on_main(); }
};

// The fake platform with the real clipboard and keystrokes.
class X11Platform : public fake::FakePlatform {
 public:
  platform::Shell& shell() override { return gtk_shell; }
  platform::Clipboard& clipboard() override { return clip; }
  platform::KeySynthFactory& key_synth() override { return synth; }

  GtkTestShell gtk_shell;
  platform::GtkClipboard clip{gtk_shell, kPatient};
  platform::XTestKeySynthFactory synth;
};

class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("Xvfb")) return;
    display_ = start_xvfb();
    if (!display_) return;
    ::setenv("DISPLAY", display_->c_str(), 1);
    // The first pass of the GTK loop can be slow; the clipboard's own 1 s
    // time-outs are for an owner that does not answer, not for that.
    GtkLoop::get().run_sync([] { gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); });
  }

  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!display_) GTEST_SKIP() << "Xvfb did not start";
  }

  static void need(const char* program) {
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed";
  }

  static std::string clipboard_out(const std::string& target = "") {
    return run("xclip -selection clipboard -o" + (target.empty() ? "" : " -t '" + target + "'")).out;
  }

  static std::optional<std::string> display_;
};
std::optional<std::string> X11Test::display_;

TEST_F(X11Test, KeyMonitorSeesRawKeysOfOtherClients) {
  need("xdotool");
  fake::MainLoop main;
  platform::X11KeyMonitor monitor([&main](std::function<void()> work) { main.post(std::move(work)); });
  EXPECT_TRUE(monitor.accessibility_trusted(false));

  std::mutex m;
  std::vector<std::pair<uint32_t, bool>> seen;
  bool all_on_main = true;
  ASSERT_TRUE(monitor.install([&](uint32_t keycode, bool pressed) {
    std::lock_guard lock(m);
    all_on_main = all_on_main && main.on_main();
    seen.emplace_back(keycode, pressed);
  }));
  EXPECT_FALSE(monitor.install([](uint32_t, bool) {}));

  ASSERT_EQ(run("xdotool keydown 108 keyup 108 keydown 50 keyup 50").status, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return seen.size() >= 4;
  }));
  main.drain();
  std::lock_guard lock(m);
  const std::vector<std::pair<uint32_t, bool>> expected{{108, true}, {108, false}, {50, true}, {50, false}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(all_on_main);
}

TEST_F(X11Test, WithoutADisplayTheMonitorIsNotTrustedAndDoesNotInstall) {
  const std::string saved = *display_;
  ::setenv("DISPLAY", ":4711", 1);
  platform::X11KeyMonitor monitor([](std::function<void()>) {});
  EXPECT_FALSE(monitor.accessibility_trusted(true));
  EXPECT_FALSE(monitor.install([](uint32_t, bool) {}));
  platform::XTestKeySynthFactory factory;
  EXPECT_FALSE(factory.create());
  ::setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(X11Test, ClipboardWrittenIsReadByOthersWithLineFeedsIntact) {
  need("xclip");
  GtkTestShell shell;
  platform::GtkClipboard clip(shell, kPatient);
  const std::string text = "hej\nverden æøå\n";
  ASSERT_TRUE(clip.open());
  ASSERT_TRUE(clip.write_text(text, false));

  EXPECT_EQ(clipboard_out(), text);
  EXPECT_EQ(clipboard_out("UTF8_STRING"), text);
  EXPECT_EQ(clipboard_out("text/plain;charset=utf-8"), text);
  const std::string targets = clipboard_out("TARGETS");
  for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  }
  EXPECT_EQ(targets.find("x-kde-passwordManagerHint"), std::string::npos);

  auto back = clip.read_text();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST_F(X11Test, ConcealedTextCarriesThePasswordManagerHint) {
  need("xclip");
  GtkTestShell shell;
  platform::GtkClipboard clip(shell, kPatient);
  ASSERT_TRUE(clip.write_text("hemmelig", true));
  EXPECT_NE(clipboard_out("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(clipboard_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_out(), "hemmelig");

  // Cleared: nobody offers text any more.
  ASSERT_TRUE(clip.clear());
  EXPECT_NE(run("xclip -selection clipboard -o").status, 0);
  EXPECT_FALSE(clip.read_text());
}

TEST_F(X11Test, ClipboardReadsTextOwnedByAnotherProgram) {
  need("xclip");
  GtkTestShell shell;
  platform::GtkClipboard clip(shell, kPatient);
  ASSERT_EQ(run("printf 'fra xclip' | xclip -selection clipboard -i >/dev/null").status, 0);
  std::optional<std::string> got;
  ASSERT_TRUE(eventually([&] {
    auto r = clip.read_text();
    if (r) got = *r;
    return got == "fra xclip";
  }));
}

TEST_F(X11Test, AReadFromAnOwnerThatNeverAnswersTimesOut) {
  // An owner that takes the selection and then never reads its requests.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), w, CurrentTime);
  XSync(dpy, False);

  GtkTestShell shell;
  platform::GtkClipboard clip(shell, 300ms);
  auto r = clip.read_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "udklipsholderen svarede ikke");
  // The main thread stayed free.
  bool ran = false;
  GtkLoop::get().run_sync([&] { ran = true; });
  EXPECT_TRUE(ran);
  XCloseDisplay(dpy);
}

TEST_F(X11Test, APasteTypesControlVIntoAGtkTextViewAndRestoresTheClipboard) {
  need("xclip");
  GtkWidget* window = nullptr;
  GtkTextBuffer* buffer = nullptr;
  GtkLoop::get().run_sync([&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* view = gtk_text_view_new();
    buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(view);
  });
  auto focused = [&] {
    bool has = false;
    GtkLoop::get().run_sync([&] {
      GdkWindow* gdk = gtk_widget_get_window(window);
      if (gdk != nullptr) gdk_window_focus(gdk, GDK_CURRENT_TIME);
      has = gtk_window_has_toplevel_focus(GTK_WINDOW(window));
    });
    return has;
  };
  ASSERT_TRUE(eventually(focused));

  X11Platform platform;
  App app{platform};
  ASSERT_TRUE(platform.clip.write_text("gammel", false));

  const std::string text = "Hej fra diktatet\nanden linje — æøå";
  ASSERT_TRUE(inject::inject_text(app, text));

  std::string typed;
  GtkLoop::get().run_sync([&] {
    GtkTextIter from, to;
    gtk_text_buffer_get_bounds(buffer, &from, &to);
    gchar* chars = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
    typed = chars;
    g_free(chars);
  });
  EXPECT_EQ(typed, text);
  EXPECT_EQ(clipboard_out(), "gammel");
  EXPECT_EQ(clipboard_out("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);

  GtkLoop::get().run_sync([&] { gtk_widget_destroy(window); });
}

}  // namespace
}  // namespace vokari
