// The X11 backends against a real X server (Xvfb started by the test), with
// xdotool and xclip as the other programs on the desktop.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/recorder.h"
#include "db/db.h"
#include "fake/fake_platform.h"
#include "http/client.h"
#include "inject/inject.h"
#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/front_window.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/instance_claim.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/xtest_synth.h"
#include "ptt/ptt.h"
#include "state/app.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include "support/eventually.h"
#include "support/temp_dir.h"

// Allocations that the font and text layout libraries keep for the whole
// process, reached from the GTK text view; and the requestor's window of a
// big text sent in pieces, which GTK keeps a reference to for ever (GDK
// forgets the window once it is destroyed).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:pango_layout_get_size\n"
         "leak:gdk_x11_window_foreign_new_for_display\n";
}
// Full stacks, so that the suppressions above see the library frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vokari {
namespace {

using namespace std::chrono_literals;

// Time-outs for the steps that should succeed: a loaded machine (sanitizers,
// parallel tests) can hold the main thread past the product's 1 s.
constexpr auto kPatient = std::chrono::milliseconds(30000);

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
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatient) {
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

// How a child process starts: `input` on its standard input; its output
// dropped, or, with `output`, on a pipe whose read end the test gets there.
struct Launch {
  std::string input;
  bool own_group = false;
  std::filesystem::path cwd;  // empty: the test's own
  int* output = nullptr;
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's own
};

// A child process, ended by the kernel if the test process ends first.
pid_t start(const std::vector<std::string>& argv, const Launch& how = {}) {
  int fds[2];
  int out[2] = {-1, -1};
  if (::pipe(fds) != 0) return -1;
  if (how.output != nullptr && ::pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (how.own_group) ::setpgid(0, 0);
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : how.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (how.output != nullptr) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
    } else {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  if (!how.input.empty() && ::write(fds[1], how.input.data(), how.input.size()) < 0) {
    // The child ended early; its exit status tells.
  }
  ::close(fds[1]);
  if (how.output != nullptr) {
    ::close(out[1]);
    *how.output = out[0];
  }
  return child;
}

// Whether `fd` has something to read, or has reached its end, before `until`.
bool readable_before(int fd, std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  pollfd p{fd, POLLIN, 0};
  return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// What arrives on `fd` until its end, or none if the end does not come within `limit`.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string data;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (readable_before(fd, until)) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

// One line from `fd`, without its line feed; none if it does not come within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  char c = 0;
  while (readable_before(fd, until) && ::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// The child's exit status, or none if it still runs after `limit` (it is then killed).
std::optional<int> wait_exit(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  const bool ended = test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                      limit);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file of /proc/<pid>, whole.
std::string proc_file(const std::filesystem::path& process, const char* name) {
  std::string data;
  if (FILE* f = std::fopen((process / name).c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
  }
  return data;
}

// A process's command line, as any user of the machine may read it.
std::vector<std::string> command_line(pid_t pid) {
  const std::string all = proc_file("/proc/" + std::to_string(pid), "cmdline");
  std::vector<std::string> args;
  for (size_t from = 0; from < all.size();) {
    const size_t end = std::min(all.find('\0', from), all.size());
    args.push_back(all.substr(from, end - from));
    from = end + 1;
  }
  return args;
}

// Processes serving the clipboard of this test's display for a program that ended.
std::vector<pid_t> keepers_on(const std::string& display) {
  std::vector<pid_t> keepers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = proc_file(entry.path(), "cmdline");
    if (cmdline.find(std::string("--keep-clipboard") + '\0') == std::string::npos) continue;
    const std::string env = std::string(1, '\0') + proc_file(entry.path(), "environ");
    if (env.find(std::string("\0DISPLAY=", 9) + display + '\0') != std::string::npos) {
      keepers.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return keepers;
}

// The window that owns a selection now, as any client sees it.
unsigned long selection_owner(const char* selection) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 0;
  const unsigned long owner = XGetSelectionOwner(dpy, XInternAtom(dpy, selection, False));
  XCloseDisplay(dpy);
  return owner;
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
  platform::Clipboard& primary_selection() override { return primary; }
  platform::KeySynthFactory& key_synth() override { return synth; }

  GtkTestShell gtk_shell;
  platform::GtkClipboard clip{gtk_shell, kPatient};
  platform::GtkClipboard primary{gtk_shell, kPatient, platform::XSelection::Primary};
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
  static std::string primary_out(const std::string& target = "") {
    return run("xclip -selection primary -o" + (target.empty() ? "" : " -t '" + target + "'")).out;
  }

  // Ends whatever keeper a test left, by copying and selecting over it.
  static void end_keepers() {
    if (keepers_on(*display_).empty()) return;
    (void)run("printf 'aftryk' | xclip -selection clipboard -i >/dev/null");
    (void)run("printf 'aftryk' | xclip -selection primary -i >/dev/null");
    EXPECT_TRUE(eventually([] { return keepers_on(*display_).empty(); }, kPatient));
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
  ASSERT_TRUE(monitor.install(
      [&](uint32_t keycode, bool pressed) {
        std::lock_guard lock(m);
        all_on_main = all_on_main && main.on_main();
        seen.emplace_back(keycode, pressed);
      },
      {}));
  EXPECT_FALSE(monitor.install([](uint32_t, bool) {}, {}));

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
  EXPECT_FALSE(monitor.install([](uint32_t, bool) {}, {}));
  platform::XTestKeySynthFactory factory;
  EXPECT_FALSE(factory.create());
  ::setenv("DISPLAY", saved.c_str(), 1);
}

// Whether the clipboard's text is marked concealed, as a paste saves it;
// none when it holds no text.
std::optional<bool> saved_concealed(platform::Clipboard& clip) {
  auto saved = clip.save();
  if (!saved || !*saved) return std::nullopt;
  return (*saved)->concealed;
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
  EXPECT_EQ(saved_concealed(clip), false);
}

TEST_F(X11Test, ConcealedTextCarriesThePasswordManagerHint) {
  need("xclip");
  GtkTestShell shell;
  platform::GtkClipboard clip(shell, kPatient);
  ASSERT_TRUE(clip.write_text("hemmelig", true));
  EXPECT_NE(clipboard_out("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(clipboard_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_out(), "hemmelig");
  EXPECT_EQ(saved_concealed(clip), true);

  // Put back as empty: nobody offers text any more.
  ASSERT_TRUE(clip.put_back(std::nullopt, false));
  EXPECT_NE(run("xclip -selection clipboard -o").status, 0);
  EXPECT_FALSE(clip.read_text());
}

TEST_F(X11Test, ClipboardReadsTextOwnedByAnotherProgram) {
  need("xclip");
  GtkTestShell shell;
  platform::GtkClipboard clip(shell, kPatient);
  ASSERT_EQ(run("printf 'fra xclip' | xclip -selection clipboard -i >/dev/null").status, 0);
  std::optional<std::string> got;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = clip.read_text();
        if (r) got = *r;
        return got == "fra xclip";
      },
      kPatient));
  EXPECT_EQ(saved_concealed(clip), false);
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
  // For a paste it holds no text: there is none that could be put back.
  auto saved = clip.save();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(*saved);
  // The main thread stayed free.
  bool ran = false;
  GtkLoop::get().run_sync([&] { ran = true; });
  EXPECT_TRUE(ran);
  XCloseDisplay(dpy);
}

std::string read_file(const std::filesystem::path& path) {
  std::string data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
  }
  return data;
}

// A window that takes a paste, and what it has received.
class PasteTarget {
 public:
  virtual ~PasteTarget() = default;
  // It is up and has the keyboard.
  virtual bool focused() const = 0;
  virtual std::string text() const = 0;
};

// Another program's window with a text view, focused; what is pasted into it
// lands in a file. `options` are the receiver's own (see its usage).
class Receiver : public PasteTarget {
 public:
  static constexpr const char* kTitle = "E2E Receiver";

  explicit Receiver(std::vector<std::string> options = {}, std::string title = kTitle)
      : title_(std::move(title)) {
    std::vector<std::string> argv{PASTE_RECEIVER, file_.string(), "--title", title_};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = start(argv);
  }
  ~Receiver() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool focused() const override {
    return pid_ > 0 && eventually([&] {
             return run("xdotool search --name '^" + title_ + "$' windowfocus --sync").status == 0;
           });
  }
  std::string text() const override { return read_file(file_); }
  // How many paste keys have reached it.
  size_t keys() const { return read_file(file_.string() + ".keys").size(); }

 private:
  test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "received.txt";
  std::string title_;
  pid_t pid_ = -1;
};

// Another program's text view takes the keystroke and, as every application
// does, fetches the clipboard over the X server a few milliseconds later:
// the clipboard must still hold the text then.
TEST_F(X11Test, APasteTypesControlVIntoAnotherProgramAndRestoresTheClipboard) {
  need("xclip");
  need("xdotool");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());

  X11Platform platform;
  App app{platform};
  ASSERT_EQ(run("printf 'gammel' | xclip -selection clipboard -i >/dev/null").status, 0);
  ASSERT_TRUE(eventually([&] { return clipboard_out() == "gammel"; }));
  // The user's selection, which a paste with the shortcut leaves alone.
  ASSERT_EQ(run("printf 'markering' | xclip -selection primary -i >/dev/null").status, 0);
  ASSERT_TRUE(eventually([&] { return primary_out() == "markering"; }));
  const unsigned long selecting = selection_owner("PRIMARY");

  const std::string text = "Hej fra diktatet\nanden linje — æøå";
  ASSERT_TRUE(inject::inject_text(app, text));

  EXPECT_TRUE(eventually([&] { return receiver.text() == text; })) << receiver.text();
  EXPECT_EQ(clipboard_out(), "gammel");
  EXPECT_EQ(clipboard_out("TARGETS").find(platform::kHintTarget), std::string::npos);
  EXPECT_EQ(selection_owner("PRIMARY"), selecting);
}

// An application whose main loop is busy when the paste key comes (a heavy
// page, a save, a loaded machine) asks for the clipboard late: the dictation
// stays there until the application in front has asked for it, a big text's
// transfer in pieces included, and not the user's former clipboard (perhaps
// a password) is what it gets. A clipboard manager's read in between is not
// that request. When the application never asks, the user's text is back
// after the wait's bound.
TEST_F(X11Test, ThePasteWaitsForTheApplicationInFrontToAskForTheText) {
  need("xclip");
  need("xdotool");
  std::string big;
  while (big.size() < 400 * 1024) big += "En lang diktering, linje for linje — æøå.\n";
  struct Case {
    const char* name;
    std::vector<std::string> receiver;
    std::string text;
    bool manager_reads;  // another client reads the clipboard once the key has come
  };
  const Case cases[] = {
      {"asks at once", {}, "diktatet", false},
      {"asks after 0.9 s", {"--paste-after", "900"}, "diktatet", false},
      {"asks after 2.5 s", {"--paste-after", "2500"}, "diktatet", false},
      {"asks after 2.5 s, a manager reads first", {"--paste-after", "2500"}, "diktatet", true},
      {"a big text, asked for after 0.9 s", {"--paste-after", "900"}, big, false},
      {"never asks", {"--no-paste"}, "diktatet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver(c.receiver);
    ASSERT_TRUE(receiver.focused());
    ASSERT_EQ(run("printf 'gammel adgangskode' | xclip -selection clipboard -i >/dev/null").status,
              0);
    ASSERT_TRUE(eventually([&] { return clipboard_out() == "gammel adgangskode"; }));

    X11Platform platform;
    App app{platform};
    auto pasted = std::async(std::launch::async, [&] { return inject::inject_text(app, c.text); });
    if (c.manager_reads) {
      ASSERT_TRUE(eventually([&] { return receiver.keys() > 0; }));
      EXPECT_EQ(clipboard_out(), c.text);
    }
    const Result<void> r = pasted.get();
    ASSERT_TRUE(r) << r.error().message();

    const bool asks = c.receiver.empty() || c.receiver[0] != "--no-paste";
    if (asks) {
      EXPECT_TRUE(eventually([&] { return receiver.text() == c.text; }))
          << receiver.text().substr(0, 100);
    } else {
      EXPECT_EQ(receiver.keys(), 1u);
      EXPECT_EQ(receiver.text(), "");
    }
    EXPECT_EQ(clipboard_out(), "gammel adgangskode");
    EXPECT_EQ(clipboard_out("TARGETS").find(platform::kHintTarget), std::string::npos);
  }
}

using KeyEvent = std::pair<uint32_t, bool>;

// Every key that goes down or up on the display, in the server's order.
class KeyLog {
 public:
  KeyLog() {
    (void)monitor_.install(
        [this](uint32_t keycode, bool pressed) {
          std::lock_guard lock(mutex_);
          events_.emplace_back(keycode, pressed);
        },
        {});
  }
  std::vector<KeyEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
  platform::X11KeyMonitor monitor_{[](std::function<void()> work) { work(); }};
};

// Whether a key code has a keysym in the display's keyboard map now.
bool has_keysym(uint32_t keycode) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return true;
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(keycode), 1, &per_code);
  bool any = false;
  for (int i = 0; syms != nullptr && i < per_code; ++i) any = any || syms[i] != NoSymbol;
  if (syms != nullptr) XFree(syms);
  XCloseDisplay(dpy);
  return any;
}

// The fake platform with the real key monitor, which can be stopped before
// the application handle its handler holds goes away.
class KeyedPlatform : public X11Platform {
 public:
  platform::KeyMonitor& keys() override { return *monitor; }
  std::unique_ptr<platform::X11KeyMonitor> monitor =
      std::make_unique<platform::X11KeyMonitor>(gtk_shell);
};

// The application's state, as set-up makes it, with its database in `dir`.
void manage_state(App& app, X11Platform& platform, const test::TempDir& dir) {
  platform.audio_.set_devices({{.name = "Fake Mic", .id = 1}});
  platform.audio_.set_default(1);
  platform.gtk_shell.data_dir = dir.path() / "data";
  auto conn = db::open(app);
  ASSERT_TRUE(conn) << conn.error().chain();
  auto client = http::Client::create();
  ASSERT_TRUE(client) << client.error().chain();
  app.manage(std::make_unique<state::AppState>(
      std::move(*conn), std::move(*client),
      std::make_unique<audio::Recorder>(platform.audio_, std::nullopt)));
}

// Right Alt pressed and released with nothing between is a lone tap, which
// browsers and mail programs take as their menu key: the paste that follows
// then goes to the menu. While the push-to-talk key is held, the application
// in front sees one more key go down and up, one without a keysym in the map
// of the moment, so that it types nothing; and the key still works with
// other keys: AltGr+2 is "@" on the Danish layout.
TEST_F(X11Test, WhileThePushToTalkKeyIsHeldAKeyThatTypesNothingGoesDownAndUp) {
  need("xdotool");
  need("setxkbmap");
  need("xmodmap");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());
  struct LayoutBack {
    ~LayoutBack() { (void)run("setxkbmap us"); }
  } layout_back;

  KeyedPlatform platform;
  test::TempDir dir;
  App app{platform};
  ASSERT_NO_FATAL_FAILURE(manage_state(app, platform, dir));
  app.state().listening = false;  // no takes: the keys are what this is about
  app.state().ptt_right_option = true;
  GtkLoop::get().run_sync([&] { ptt::install_monitor(app); });
  KeyLog log;

  // Holds the key (108) with `between` pressed meanwhile; what went down and
  // up, from the key's press to its release.
  const auto hold = [&](const std::string& between) {
    log.clear();
    EXPECT_EQ(run("xdotool keydown 108").status, 0);
    // The extra key comes at the press, before anything the user does next.
    EXPECT_TRUE(eventually([&] { return log.events().size() >= 3; }));
    EXPECT_EQ(run("xdotool " + between + " keyup 108").status, 0);
    EXPECT_TRUE(eventually([&] {
      const auto events = log.events();
      return !events.empty() && events.back() == KeyEvent{108, false};
    }));
    return log.events();
  };
  // The key code that went down and up right after the key's press, after
  // checking that nothing else did.
  const auto extra_key = [](const std::vector<KeyEvent>& events, size_t count) -> uint32_t {
    EXPECT_EQ(events.size(), count);
    if (events.size() < 3 || events[0] != KeyEvent{108, true}) return 0;
    const uint32_t extra = events[1].first;
    EXPECT_NE(extra, 108u);
    EXPECT_EQ(events[1], (KeyEvent{extra, true}));
    EXPECT_EQ(events[2], (KeyEvent{extra, false}));
    EXPECT_FALSE(has_keysym(extra)) << extra;
    return extra;
  };

  struct Case {
    const char* layout;
    const char* between;  // xdotool's words, while the key is held
    size_t events;
    const char* typed;
  };
  const Case cases[] = {
      {"us", "", 4, ""},           // the key alone, as Alt
      {"dk", "key 11", 6, "@"},    // AltGr+2
  };
  uint32_t extra = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_EQ(run(std::string("setxkbmap ") + c.layout).status, 0);
    const auto events = hold(c.between);
    extra = extra_key(events, c.events);
    EXPECT_TRUE(eventually([&] { return receiver.text() == c.typed; })) << receiver.text();
  }

  // A map that gives that key a keysym meanwhile: another one is taken.
  ASSERT_NE(extra, 0u);
  ASSERT_EQ(run("xmodmap -e 'keycode " + std::to_string(extra) + " = F20'").status, 0);
  ASSERT_TRUE(has_keysym(extra));
  const uint32_t other = extra_key(hold(""), 4);
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, extra);

  platform.monitor.reset();
  GtkLoop::get().run_sync([] {});
}

// A terminal that runs a program reading its keys raw (a shell's line editor,
// an editor, a chat program): what the terminal passes on to that program
// lands in a file, byte for byte.
class RawTerminal : public PasteTarget {
 public:
  static constexpr const char* kTitle = "Rå terminal";

  explicit RawTerminal(const std::string& program) {
    const std::string reader = "stty raw -echo; exec cat > '" + file_.string() + "'";
    if (program == "xterm") {
      pid_ = start({"xterm", "-title", kTitle, "-e", "sh", "-c", reader});
    } else if (program == "konsole") {
      pid_ = start({"konsole", "--separate", "-p", std::string("tabtitle=") + kTitle, "-e",
                    "sh", "-c", reader});
    } else {
      pid_ = start({program, "--disable-server", "-T", kTitle, "-x", "sh", "-c", reader});
    }
  }
  ~RawTerminal() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // The reader runs (its file is there once the terminal is raw) and the
  // terminal has the keyboard.
  bool focused() const override {
    return pid_ > 0 && eventually([&] { return std::filesystem::exists(file_); }) &&
           eventually([] {
             return run(std::string("xdotool search --name '^") + kTitle +
                        "$' windowfocus --sync")
                        .status == 0;
           });
  }
  std::string text() const override { return read_file(file_); }

 private:
  test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "typed.txt";
  pid_t pid_ = -1;
};

// The user's texts on both selections, and whose they are.
struct UsersSelections {
  unsigned long clipboard_owner = 0;
  unsigned long primary_owner = 0;
};

UsersSelections put_users_selections() {
  UsersSelections users;
  EXPECT_EQ(run("printf 'udklip' | xclip -selection clipboard -i >/dev/null").status, 0);
  EXPECT_TRUE(eventually([] { return run("xclip -selection clipboard -o").out == "udklip"; }));
  EXPECT_EQ(run("printf 'markering' | xclip -selection primary -i >/dev/null").status, 0);
  EXPECT_TRUE(eventually([] { return run("xclip -selection primary -o").out == "markering"; }));
  users.clipboard_owner = selection_owner("CLIPBOARD");
  users.primary_owner = selection_owner("PRIMARY");
  return users;
}

// Terminals pass Control+V on as the byte 0x16; they paste with Shift+Insert,
// most of them the primary selection, Konsole the clipboard. A terminal
// program's own dialogs carry its window class, and a GTK text field in one
// pastes the clipboard with Shift+Insert. The text goes where the window's
// Shift+Insert takes it from: on both selections for the terminals that
// paste the primary one, as their dialogs may take either; Konsole's primary
// selection is never touched. Afterwards both hold the user's texts again.
TEST_F(X11Test, APasteIntoATerminalGoesThroughTheSelectionItsShiftInsertPastes) {
  need("xclip");
  need("xdotool");
  const std::string text = "Hej fra diktatet\nanden linje — æøå";
  // A terminal's paste turns line feeds into the Enter key's carriage return.
  const std::string in_terminal = "Hej fra diktatet\randen linje — æøå";
  struct Case {
    const char* name;
    const char* program;  // to be installed
    std::function<std::unique_ptr<PasteTarget>()> open;
    std::string received;
    bool primary_untouched;
  };
  const Case cases[] = {
      {"xterm", "xterm", [] { return std::make_unique<RawTerminal>("xterm"); }, in_terminal,
       false},
      {"xfce4-terminal", "xfce4-terminal",
       [] { return std::make_unique<RawTerminal>("xfce4-terminal"); }, in_terminal, false},
      {"konsole", "konsole", [] { return std::make_unique<RawTerminal>("konsole"); }, in_terminal,
       true},
      {"a text field in a dialog of xfce4-terminal", PASTE_RECEIVER,
       [] {
         return std::make_unique<Receiver>(
             std::vector<std::string>{"--entry", "--class", "xfce4-terminal"}, "Angiv titel");
       },
       text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.program) != PASTE_RECEIVER) need(c.program);
    const std::unique_ptr<PasteTarget> target = c.open();
    ASSERT_TRUE(target->focused());
    const UsersSelections users = put_users_selections();

    X11Platform platform;
    App app{platform};
    ASSERT_TRUE(inject::inject_text(app, text));

    EXPECT_TRUE(eventually([&] { return target->text() == c.received; })) << target->text();
    EXPECT_EQ(clipboard_out(), "udklip");
    EXPECT_EQ(primary_out(), "markering");
    EXPECT_EQ(clipboard_out("TARGETS").find(platform::kHintTarget), std::string::npos);
    EXPECT_EQ(primary_out("TARGETS").find(platform::kHintTarget), std::string::npos);
    if (c.primary_untouched) {
      EXPECT_EQ(selection_owner("PRIMARY"), users.primary_owner);
    }
  }
}

// Gives the keyboard to the window under the pointer, as with no window
// manager or with focus following the mouse.
void focus_follows_pointer() {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(dpy);
}

// The route is that of the window that has the keyboard, found by its class
// whether the focus was given to it or follows the pointer onto it, and the
// application is that window's, not the other's.
TEST_F(X11Test, ThePasteRouteIsThatOfTheWindowThatHasTheKeyboard) {
  need("xdotool");
  need("xterm");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());
  RawTerminal terminal("xterm");
  ASSERT_TRUE(terminal.focused());
  platform::XTestKeySynthFactory keys;
  struct Case {
    const char* title;
    const char* other;
    platform::PasteRoute route;
  };
  const Case cases[] = {
      {Receiver::kTitle, RawTerminal::kTitle, platform::PasteRoute::Shortcut},
      {RawTerminal::kTitle, Receiver::kTitle, platform::PasteRoute::PrimarySelection}};
  const auto window = [](const char* title) {
    return static_cast<std::uint32_t>(
        std::stoul(run(std::string("xdotool search --name '^") + title + "$'").out));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string find = std::string("xdotool search --name '^") + c.title + "$' ";
    const auto expect_front = [&](const char* how) {
      const platform::FrontApp front = keys.front_app();
      EXPECT_EQ(front.route, c.route) << how;
      EXPECT_TRUE(front.made(window(c.title))) << how;
      EXPECT_FALSE(front.made(window(c.other))) << how;
    };
    ASSERT_EQ(run(find + "windowfocus --sync").status, 0);
    expect_front("focused");
    focus_follows_pointer();
    ASSERT_EQ(run(find + "windowraise mousemove --sync --window %1 30 30").status, 0);
    expect_front("under the pointer");
  }
}

// The real clipboard, whose saving read of the user's text runs `during_save`
// first: the time an owner slow to answer takes.
class SlowSavingClipboard : public platform::Clipboard {
 public:
  SlowSavingClipboard(platform::Clipboard& real, std::function<void()> during_save)
      : real_(real), during_save_(std::move(during_save)) {}
  Result<void> open() override { return real_.open(); }
  Result<std::string> read_text() override { return real_.read_text(); }
  Result<std::optional<platform::SavedText>> save() override {
    during_save_();
    return real_.save();
  }
  Result<void> write_text(std::string_view text, bool concealed) override {
    return real_.write_text(text, concealed);
  }
  Result<void> put_back(std::optional<std::string_view> text, bool concealed) override {
    return real_.put_back(text, concealed);
  }
  void watch_reader(const platform::FrontApp& reader) override { real_.watch_reader(reader); }
  bool reader_served() override { return real_.reader_served(); }

 private:
  platform::Clipboard& real_;
  std::function<void()> during_save_;
};

// The user moves to another window while the paste saves what the clipboard
// held: the keys, and the selection they paste, are those of the window that
// has the keyboard when the keys go, not of the one in front at the start.
TEST_F(X11Test, ThePasteGoesTheWayOfTheWindowInFrontWhenItsKeysGo) {
  need("xclip");
  need("xdotool");
  need("xterm");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());
  RawTerminal terminal("xterm");
  ASSERT_TRUE(terminal.focused());
  struct Case {
    const char* first;  // the title of the window in front at the start
    const char* then;   // and of the one in front once the save is done
    const PasteTarget& gets;
    const PasteTarget& not_;
  };
  const Case cases[] = {{Receiver::kTitle, RawTerminal::kTitle, terminal, receiver},
                        {RawTerminal::kTitle, Receiver::kTitle, receiver, terminal}};
  const auto focus = [](const char* title) {
    return run(std::string("xdotool search --name '^") + title + "$' windowfocus --sync").status;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.then);
    ASSERT_EQ(focus(c.first), 0);
    put_users_selections();
    const std::string got_before = c.gets.text();
    const std::string other_before = c.not_.text();

    // The user moves during the first save, whichever selection it is of.
    std::once_flag moved;
    const auto move = [&] { std::call_once(moved, [&] { ASSERT_EQ(focus(c.then), 0); }); };
    class MovingPlatform : public X11Platform {
     public:
      explicit MovingPlatform(const std::function<void()>& move)
          : moving_clipboard(clip, move), moving_primary(primary, move) {}
      platform::Clipboard& clipboard() override { return moving_clipboard; }
      platform::Clipboard& primary_selection() override { return moving_primary; }
      SlowSavingClipboard moving_clipboard;
      SlowSavingClipboard moving_primary;
    } platform{move};
    App app{platform};
    ASSERT_TRUE(inject::inject_text(app, "diktat"));

    EXPECT_TRUE(eventually([&] { return c.gets.text() == got_before + "diktat"; }))
        << c.gets.text();
    EXPECT_EQ(c.not_.text(), other_before);
    EXPECT_EQ(clipboard_out(), "udklip");
    EXPECT_EQ(primary_out(), "markering");
  }
}

// The window classes terminals set, instance and class name, against those
// of programs that paste with Control+V.
TEST(PasteRoute, TerminalsAreToldByTheirWindowClass) {
  struct Case {
    const char* instance;
    const char* window_class;
    platform::PasteRoute route;
  };
  using enum platform::PasteRoute;
  const Case cases[] = {
      {"xfce4-terminal", "Xfce4-terminal", PrimarySelection},
      {"gnome-terminal-server", "Gnome-terminal", PrimarySelection},
      {"tilix", "Tilix", PrimarySelection},
      {"terminator", "Terminator", PrimarySelection},
      {"qterminal", "qterminal", PrimarySelection},
      {"konsole", "konsole", ClipboardByInsert},
      {"yakuake", "yakuake", ClipboardByInsert},
      {"xterm", "XTerm", PrimarySelection},
      {"urxvt", "URxvt", PrimarySelection},
      {"kitty", "kitty", PrimarySelection},
      {"Alacritty", "Alacritty", PrimarySelection},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PrimarySelection},
      {"mousepad", "Mousepad", Shortcut},
      {"chromium", "Chromium", Shortcut},
      {"e2e_receiver", "E2e_receiver", Shortcut},
      {"code", "Code", Shortcut},
      {"", "", Shortcut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::paste_route_of_class(c.instance, c.window_class), c.route)
        << c.instance << " " << c.window_class;
  }
}

// Keys whose paste shortcut is held up on the main thread between the
// modifier and the key, as by another client's grab or a busy page.
class HeldKeys : public platform::KeySynthFactory {
 public:
  HeldKeys(platform::KeySynthFactory& real, std::chrono::milliseconds hold)
      : real_(real), hold_(hold) {}

  Result<std::unique_ptr<platform::KeySynth>> create() override {
    auto synth = real_.create();
    if (!synth) return fail(synth.error());
    return std::unique_ptr<platform::KeySynth>(std::make_unique<Held>(std::move(*synth), hold_));
  }
  platform::FrontApp front_app() override { return real_.front_app(); }

 private:
  class Held : public platform::KeySynth {
   public:
    Held(std::unique_ptr<platform::KeySynth> real, std::chrono::milliseconds hold)
        : real_(std::move(real)), hold_(hold) {}
    Result<void> press_paste_modifier() override { return real_->press_paste_modifier(); }
    Result<void> release_paste_modifier() override { return real_->release_paste_modifier(); }
    Result<void> click_shift_insert() override {
      std::this_thread::sleep_for(hold_);
      return real_->click_shift_insert();
    }
    Result<void> click_char(char32_t c) override {
      std::this_thread::sleep_for(hold_);
      return real_->click_char(c);
    }

   private:
    std::unique_ptr<platform::KeySynth> real_;
    std::chrono::milliseconds hold_;
  };

  platform::KeySynthFactory& real_;
  std::chrono::milliseconds hold_;
};

// The paste waits 3 s for the main thread to take up the keystroke; once it
// has, the old clipboard (perhaps a password) must not come back before the
// keys are out, or it is what the window in front pastes.
TEST_F(X11Test, APasteHeldUpInTheMiddleOfItsKeysRestoresOnlyAfterThem) {
  need("xclip");
  need("xdotool");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());

  // Longer than the wait for the keystroke to begin and twice that.
  class HeldPlatform : public X11Platform {
   public:
    platform::KeySynthFactory& key_synth() override { return held; }
    HeldKeys held{synth, std::chrono::milliseconds(7000)};
  } platform;
  App app{platform};
  ASSERT_EQ(run("printf 'gammel adgangskode' | xclip -selection clipboard -i >/dev/null").status, 0);
  ASSERT_TRUE(eventually([&] { return clipboard_out() == "gammel adgangskode"; }));

  const std::string text = "diktatet";
  EXPECT_TRUE(inject::inject_text(app, text));

  EXPECT_TRUE(eventually([&] { return !receiver.text().empty(); }));
  EXPECT_EQ(receiver.text(), text);
  EXPECT_EQ(clipboard_out(), "gammel adgangskode");
}

// The steps of a paste at which its main thread can be held, as by a page
// that blocks it or a slow redraw: the read that saves the user's text, the
// write, the keystroke and the restore.
enum class Step { SavingRead, Write, Keystroke, Restore };

// Holds the GTK main thread for `hold` once, just before `step` goes to it.
struct MainThreadHold {
  Step step;
  std::chrono::milliseconds hold;
  std::atomic<bool> done{false};

  void at(Step reached) {
    if (reached != step || done.exchange(true)) return;
    GtkLoop::get().post([h = hold] { std::this_thread::sleep_for(h); });
  }
};

// The app's shell: its one work for the main thread during a paste is the keystroke.
class KeystrokeShell : public GtkTestShell {
 public:
  explicit KeystrokeShell(MainThreadHold& hold) : hold_(hold) {}
  Result<void> run_on_main(std::function<void()> work) override {
    hold_.at(Step::Keystroke);
    return GtkTestShell::run_on_main(std::move(work));
  }

 private:
  MainThreadHold& hold_;
};

// The real clipboard, with the program's own time-outs, and the hold.
class HoldingClipboard : public platform::Clipboard {
 public:
  HoldingClipboard(platform::Clipboard& real, MainThreadHold& hold) : real_(real), hold_(hold) {}
  Result<void> open() override {
    if (written_) hold_.at(Step::Restore);
    return real_.open();
  }
  Result<std::string> read_text() override { return real_.read_text(); }
  Result<std::optional<platform::SavedText>> save() override {
    hold_.at(Step::SavingRead);
    return real_.save();
  }
  Result<void> write_text(std::string_view text, bool concealed) override {
    hold_.at(Step::Write);
    written_ = true;
    return real_.write_text(text, concealed);
  }
  Result<void> put_back(std::optional<std::string_view> text, bool concealed) override {
    hold_.at(Step::Restore);
    return real_.put_back(text, concealed);
  }
  void watch_reader(const platform::FrontApp& reader) override { real_.watch_reader(reader); }
  bool reader_served() override { return real_.reader_served(); }

 private:
  platform::Clipboard& real_;
  MainThreadHold& hold_;
  bool written_ = false;
};

// However long the main thread is held, and at whichever step, the paste
// ends with the user's text back on the clipboard or with the clipboard
// never touched, and a step it gave up never runs later: no late write puts
// the dictation there, no late keystroke pastes into the window in front.
TEST_F(X11Test, AMainThreadHeldAtAnyStepOfAPasteLeavesTheUsersTextOnTheClipboard) {
  need("xclip");
  need("xdotool");
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());
  const std::string busy = "udklipsholderen kunne ikke nås: hovedtråden er optaget";
  struct Case {
    Step step;
    int hold_ms;
    std::optional<std::string> error;  // none: pasted
  };
  const Case cases[] = {
      {Step::SavingRead, 1500, busy}, {Step::SavingRead, 2500, busy},
      {Step::SavingRead, 4000, busy}, {Step::Write, 1500, busy},
      {Step::Write, 2500, busy},      {Step::Write, 4000, busy},
      {Step::Keystroke, 1500, {}},    {Step::Keystroke, 2500, {}},
      {Step::Keystroke, 4000, "paste timeout"},
      {Step::Restore, 1500, {}},      {Step::Restore, 2500, {}},
      {Step::Restore, 4000, {}},
  };
  const char* names[] = {"the saving read", "the write", "the keystroke", "the restore"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("held ") + std::to_string(c.hold_ms) + " ms at " +
                 names[static_cast<int>(c.step)]);
    ASSERT_EQ(run("printf 'gammel' | xclip -selection clipboard -i >/dev/null").status, 0);
    ASSERT_TRUE(eventually([&] { return clipboard_out() == "gammel"; }));
    const std::string before = receiver.text();

    MainThreadHold hold{c.step, std::chrono::milliseconds(c.hold_ms)};
    class HeldPlatform : public fake::FakePlatform {
     public:
      explicit HeldPlatform(MainThreadHold& h) : app_shell(h), clip(real, h) {}
      platform::Shell& shell() override { return app_shell; }
      platform::Clipboard& clipboard() override { return clip; }
      platform::KeySynthFactory& key_synth() override { return synth; }
      KeystrokeShell app_shell;
      GtkTestShell clip_shell;
      platform::GtkClipboard real{clip_shell};
      HoldingClipboard clip;
      platform::XTestKeySynthFactory synth;
    } platform{hold};
    App app{platform};

    const Result<void> r = inject::inject_text(app, "diktat");
    EXPECT_TRUE(hold.done.load());
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().message()), c.error);
    // Once the main thread is free again, whatever it still had to do is done.
    GtkLoop::get().run_sync([] {});
    EXPECT_EQ(clipboard_out(), "gammel");
    EXPECT_EQ(clipboard_out("TARGETS").find(platform::kHintTarget), std::string::npos);
    if (r) {
      EXPECT_TRUE(eventually([&] { return receiver.text() == before + "diktat"; }))
          << receiver.text();
    } else {
      EXPECT_FALSE(eventually([&] { return receiver.text() != before; }, 1000ms))
          << receiver.text();
    }
  }
}

// A clipboard manager that speaks the store protocol, on a session bus of its
// own, with its settings in a private folder.
class ClipboardManager {
 public:
  ClipboardManager() {
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    Launch how;
    how.own_group = true;
    pid_ = start({"dbus-run-session", "--", "xfsettingsd", "--no-daemon", "--sm-client-disable"},
                 how);
    ::unsetenv("XDG_CONFIG_HOME");
    running_ = pid_ > 0 && test::eventually(
                               [] { return selection_owner("CLIPBOARD_MANAGER") != 0; }, kPatient);
  }
  ~ClipboardManager() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(pid_, std::chrono::seconds(5))) ::kill(-pid_, SIGKILL);
  }
  bool running() const { return running_; }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
  bool running_ = false;
};

// What Vokari owns on the clipboard as it ends, on X11 dying with it: the
// user's own text that a paste put back (written by the clipboard layer), or
// a text a page copied (written through the same GTK clipboard by the web
// view, past the layer), and the user's selection that a paste into a
// terminal put back on the primary selection. It ends by quitting or by
// re-executing itself for an update.
struct Ending {
  const char* end;
  const char* writer;
  const char* text;
  bool concealed;

  // What the program leaves on a selection; none where it wrote nothing.
  std::optional<std::string> on(std::string_view selection) const {
    const std::string_view w = writer;
    if (selection == "clipboard") {
      return w == "primary" ? std::nullopt : std::optional<std::string>(text);
    }
    if (w == "primary") return text;
    if (w == "both") return std::string("markering: ") + text;
    return std::nullopt;
  }
};
const Ending kEndings[] = {
    {"exit", "layer", "adgangskode 1234 — æøå\n", true},
    {"restart", "layer", "brugerens tekst\nanden linje", false},
    {"exit", "gtk", "kopieret fra siden\nanden linje — æøå", false},
    {"restart", "gtk", "skjult fra siden", true},
    {"exit", "primary", "markeret i terminalen — æøå", false},
    {"restart", "both", "adgangskode — æøå", true},
};
constexpr const char* kSelections[] = {"clipboard", "primary"};

void end_owner(const Ending& e) {
  const pid_t owner =
      start({CLIPBOARD_OWNER, e.end, e.writer, e.text, e.concealed ? "concealed" : "plain"});
  ASSERT_GT(owner, 0);
  // Starting GTK and WebKit, then the keeper: slow in the sanitizer build.
  EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
}

void expect_selections_hold(const Ending& e) {
  for (const char* selection : kSelections) {
    const std::optional<std::string> text = e.on(selection);
    if (!text) continue;
    SCOPED_TRACE(selection);
    const std::string out = std::string("xclip -selection ") + selection + " -o";
    EXPECT_EQ(run(out).out, *text);
    const std::string targets = run(out + " -t TARGETS").out;
    if (e.concealed) {
      EXPECT_EQ(run(out + " -t " + platform::kHintTarget).out, platform::kHintValue);
    } else {
      EXPECT_EQ(targets.find(platform::kHintTarget), std::string::npos) << targets;
    }
  }
}

TEST_F(X11Test, WithoutAClipboardManagerAKeeperServesTheTextUntilSomeoneCopies) {
  need("xclip");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(std::string(e.end) + " " + e.writer);
    end_owner(e);
    expect_selections_hold(e);
    const std::vector<pid_t> keepers = keepers_on(*display_);
    ASSERT_EQ(keepers.size(), 1u);
    // Nothing of the texts, a password's length included, on a command line,
    // nor whether a text is marked concealed.
    for (const std::string& arg : command_line(keepers[0])) {
      EXPECT_EQ(arg.find("concealed"), std::string::npos) << arg;
      EXPECT_NE(arg, "plain");
      for (const char* selection : kSelections) {
        const std::optional<std::string> text = e.on(selection);
        if (!text) continue;
        EXPECT_NE(arg, std::to_string(text->size())) << selection;
        EXPECT_EQ(arg.find(*text), std::string::npos) << selection;
      }
    }
    // Other programs copy and select: the keeper hands over and ends.
    for (const char* selection : kSelections) {
      if (!e.on(selection)) continue;
      ASSERT_EQ(run(std::string("printf 'ny kopi' | xclip -selection ") + selection +
                    " -i >/dev/null")
                    .status,
                0);
    }
    EXPECT_TRUE(eventually([] { return keepers_on(*display_).empty(); }, kPatient));
    for (const char* selection : kSelections) {
      if (e.on(selection)) {
        EXPECT_EQ(run(std::string("xclip -selection ") + selection + " -o").out, "ny kopi");
      }
    }
  }
}

// The manager stores the clipboard; it stores no primary selection, which a
// keeper serves.
TEST_F(X11Test, AClipboardManagerTakesTheTextThroughItsStoreProtocol) {
  need("xclip");
  if (!on_path("xfsettingsd") || !on_path("dbus-run-session")) {
    GTEST_SKIP() << "no clipboard manager (xfsettingsd) installed";
  }
  ClipboardManager manager;
  ASSERT_TRUE(manager.running());
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(std::string(e.end) + " " + e.writer);
    end_owner(e);
    expect_selections_hold(e);
    EXPECT_EQ(keepers_on(*display_).size(), e.on("primary") ? 1u : 0u);
    if (e.on("clipboard")) {
      EXPECT_EQ(selection_owner("CLIPBOARD"), selection_owner("CLIPBOARD_MANAGER"));
    }
    end_keepers();
  }
}

// The keeper takes the clipboard at the time the program took it, so a copy
// made meanwhile (while the program was ending) stays.
TEST_F(X11Test, AKeeperLeavesACopyMadeAfterTheProgramTookTheClipboard) {
  need("xclip");
  ASSERT_EQ(run("printf 'nyere kopi' | xclip -selection clipboard -i >/dev/null").status, 0);
  ASSERT_TRUE(eventually([&] { return clipboard_out() == "nyere kopi"; }));
  Launch how;
  how.input = "6 plain\ngammel";
  const pid_t keeper = start({CLIPBOARD_OWNER, "--keep-clipboard", "clipboard", "1"}, how);
  ASSERT_GT(keeper, 0);
  EXPECT_EQ(wait_exit(keeper, kPatient), 0) << "the keeper took the clipboard";
  EXPECT_EQ(clipboard_out(), "nyere kopi");
}

// Another program copies in the instant before Vokari ends, before Vokari has
// seen its clipboard go. That program answers TIMESTAMP with its own time, as
// GTK programs do (here the test's own GTK).
TEST_F(X11Test, ACopyMadeTheInstantBeforeTheEndStays) {
  need("xclip");
  int output = -1;
  Launch how;
  how.output = &output;
  const pid_t owner = start({CLIPBOARD_OWNER, "late-copy", "layer", "gammel tekst", "plain"}, how);
  ASSERT_GT(owner, 0);
  EXPECT_EQ(read_line(output, 2 * kPatient), "waiting");
  GtkLoop::get().run_sync([] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "nyere kopi", -1);
  });
  EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
  ::close(output);
  EXPECT_TRUE(eventually([] { return keepers_on(*display_).empty(); }));
  EXPECT_EQ(clipboard_out(), "nyere kopi");
  end_keepers();
}

// Started from a terminal as `vokari 2>&1 | tee log`, from a folder the user
// may want to unmount afterwards.
TEST_F(X11Test, TheKeeperHoldsNeitherTheProgramsOutputNorItsFolder) {
  need("xclip");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  test::TempDir dir;
  int output = -1;
  Launch how;
  how.cwd = dir.path();
  how.output = &output;
  const pid_t owner = start({CLIPBOARD_OWNER, "exit", "layer", "bevaret", "plain"}, how);
  ASSERT_GT(owner, 0);
  EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
  const std::vector<pid_t> keepers = keepers_on(*display_);
  ASSERT_EQ(keepers.size(), 1u);
  // The reader of the output sees its end although the keeper lives on.
  EXPECT_TRUE(read_to_end(output, kPatient));
  ::close(output);
  std::error_code ec;
  const auto proc = std::filesystem::path("/proc") / std::to_string(keepers[0]);
  EXPECT_EQ(std::filesystem::read_symlink(proc / "cwd", ec), "/");
  EXPECT_EQ(clipboard_out(), "bevaret");
  end_keepers();
}

// A clipboard manager that takes the program's store request and answers it
// only when told: the program's hand-over waits on it meanwhile (GTK gives it
// 10 s). The end-to-end run's own, as a process of its own.
class HeldManager {
 public:
  HeldManager() {
    Launch how;
    how.output = &output_;
    pid_ = start({HELD_MANAGER}, how);
    running_ = pid_ > 0 && read_line(output_, kPatient) == "ready";
  }
  ~HeldManager() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    // Gone for the server too, before the next test looks for a manager.
    EXPECT_TRUE(eventually([] { return selection_owner("CLIPBOARD_MANAGER") == 0; }));
  }
  HeldManager(const HeldManager&) = delete;
  HeldManager& operator=(const HeldManager&) = delete;
  bool running() const { return running_; }

  // Whether the program has asked to store its clipboard.
  bool asked() { return read_line(output_, kPatient) == "asked"; }

  // Answers that nothing was stored, and ends: the program goes on to its keeper.
  void refuse() {
    ::kill(pid_, SIGUSR1);
    EXPECT_EQ(wait_exit(pid_, kPatient), 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool running_ = false;
};

// The user presses Ctrl+C again while the manager holds the hand-over up.
TEST_F(X11Test, ASecondSignalDuringTheHandOverEndsTheProgramAtOnce) {
  need("xclip");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  HeldManager manager;
  ASSERT_TRUE(manager.running());

  const pid_t owner = start({CLIPBOARD_OWNER, "signal", "layer", "tekst", "plain"});
  ASSERT_GT(owner, 0);
  ASSERT_TRUE(eventually([] { return clipboard_out() == "tekst"; }, 2 * kPatient));
  ::kill(owner, SIGTERM);
  EXPECT_TRUE(manager.asked()) << "the program did not ask the manager to store the clipboard";
  ::kill(owner, SIGTERM);
  EXPECT_EQ(wait_exit(owner, 2 * kPatient), 128 + SIGTERM);
  end_keepers();
}

// The next line of the owner's output that reports what it was asked to do
// ("paste: ...", "restart: ...", "restarted"); other lines go to `seen`.
std::optional<std::string> next_report(int fd, std::string& seen) {
  while (auto line = read_line(fd, 2 * kPatient)) {
    if (line->starts_with("paste: ") || line->starts_with("restart")) return line;
    seen += *line + "\n";
  }
  return std::nullopt;
}

// While the program hands its clipboard on at "Afslut", a dictation finishes
// and would paste, or an update asks for its restart; or "Afslut" comes while
// an update's restart hands it on. Nothing changes what is handed on, and the
// program quits.
TEST_F(X11Test, APasteARestartOrAQuitDuringTheHandOverChangesNothing) {
  need("xclip");
  need("xdotool");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  struct Case {
    const char* ending;
    const char* report;
    bool report_once_stored;  // the report comes after the manager's answer
  };
  const Case cases[] = {
      {"paste-in-end", "paste: programmet lukker", false},
      {"restart-in-end", "restart: genstart mislykkedes: programmet lukker", false},
      {"quit-in-restart", "restart: genstart mislykkedes: programmet lukker", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    Receiver receiver;
    ASSERT_TRUE(receiver.focused());
    HeldManager manager;
    ASSERT_TRUE(manager.running());
    int output = -1;
    Launch how;
    how.output = &output;
    const std::string text = "brugerens tekst — æøå";
    const pid_t owner = start({CLIPBOARD_OWNER, c.ending, "layer", text, "plain"}, how);
    ASSERT_GT(owner, 0);
    ASSERT_TRUE(manager.asked()) << "the program did not begin its hand-over";

    ::kill(owner, SIGUSR1);
    std::string seen;
    std::optional<std::string> report;
    if (!c.report_once_stored) report = next_report(output, seen);
    manager.refuse();
    if (c.report_once_stored) report = next_report(output, seen);
    EXPECT_EQ(report, c.report) << seen;
    EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
    const std::optional<std::string> rest = read_to_end(output, kPatient);
    ::close(output);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(receiver.text(), "");
    EXPECT_EQ(clipboard_out(), text);
    EXPECT_EQ(keepers_on(*display_).size(), 1u);
    end_keepers();
  }
}

// Connections to the listening socket at `path` that nobody has accepted:
// starts that wait for an answer.
int unanswered_at(const std::filesystem::path& path) {
  std::ifstream table("/proc/net/unix");
  int waiting = 0;
  for (std::string line; std::getline(table, line);) {
    // Num RefCount Protocol Flags Type St Inode Path; St 02: not yet accepted.
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, at;
    if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> at &&
        at == path.string() && state == "02") {
      ++waiting;
    }
  }
  return waiting;
}

// A start while the program ends ("Afslut", a signal, an update's restart)
// and a clipboard manager holds the hand-over of its clipboard open: the
// ending program neither shows itself nor answers. The start waits until that
// program is gone and then runs, or is answered by the restarted program,
// which shows itself.
TEST_F(X11Test, AStartWhileTheProgramEndsWaitsForItsEnd) {
  need("xclip");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  using Outcome = platform::InstanceClaim::Outcome;
  struct Case {
    const char* ending;
    Outcome outcome;
    const char* said;  // by the program after its hand-over
  };
  const Case cases[] = {
      {"exit", Outcome::Held, ""},
      {"signal", Outcome::Held, ""},
      {"restart", Outcome::HandedOver, "restarted\nshown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    test::TempDir runtime;
    const platform::InstanceClaim::Options claim{
        .identifier = "com.vokari.test-owner", .runtime_dir = runtime.path(), .patience = kPatient};
    HeldManager manager;
    ASSERT_TRUE(manager.running());
    int output = -1;
    Launch how;
    how.output = &output;
    how.env = {{"VOKARI_TEST_OWNER_CLAIM", runtime.path().string()}};
    const pid_t owner = start({CLIPBOARD_OWNER, c.ending, "layer", "tekst", "plain"}, how);
    ASSERT_GT(owner, 0);
    if (std::string_view(c.ending) == "signal") {
      ASSERT_TRUE(eventually([] { return clipboard_out() == "tekst"; }, 2 * kPatient));
      ::kill(owner, SIGTERM);
    }
    ASSERT_TRUE(manager.asked()) << "the program did not begin its hand-over";

    auto started =
        std::async(std::launch::async, [&] { return platform::InstanceClaim::claim(claim); });
    const auto socket = runtime.path() / claim.identifier / "instance.sock";
    EXPECT_TRUE(eventually([&] {
      return unanswered_at(socket) > 0 || started.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_EQ(started.wait_for(0s), std::future_status::timeout) << "the ending program answered";
    manager.refuse();
    EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
    EXPECT_EQ(static_cast<int>(started.get().outcome()), static_cast<int>(c.outcome))
        << "0 held, 1 handed over, 2 unclaimed";
    EXPECT_EQ(read_to_end(output, kPatient), std::string(c.said));
    ::close(output);
    end_keepers();
  }
}

// The user chooses "Afslut" in the instant a paste presses its keys: the
// paste ends as usual, and what is handed on is the user's own text that it
// put back, not the dictation.
TEST_F(X11Test, APasteUnderWayAsTheProgramEndsPutsBackTheTextThatIsHandedOn) {
  need("xclip");
  need("xdotool");
  ASSERT_EQ(selection_owner("CLIPBOARD_MANAGER"), 0u);
  Receiver receiver;
  ASSERT_TRUE(receiver.focused());
  const pid_t owner = start({CLIPBOARD_OWNER, "paste-to-end", "layer", "adgangskode", "concealed"});
  ASSERT_GT(owner, 0);
  EXPECT_EQ(wait_exit(owner, 2 * kPatient), 0);
  EXPECT_TRUE(eventually([&] { return receiver.text() == "diktat"; })) << receiver.text();
  EXPECT_EQ(clipboard_out(), "adgangskode");
  EXPECT_EQ(clipboard_out(platform::kHintTarget), platform::kHintValue);
  EXPECT_EQ(keepers_on(*display_).size(), 1u);
  end_keepers();
}

// The fake shell on GTK's main thread, which can act in the instant before
// a chosen piece of the paste's work there, counted from its keystroke on.
class SteppedShell : public GtkTestShell {
 public:
  Result<void> run_on_main(std::function<void()> work) override {
    GtkLoop::get().post([this, work = std::move(work)] {
      if (counting.load() && ++steps == before_step && before) before();
      work();
    });
    return {};
  }
  std::atomic<bool> counting{false};
  // Main thread only.
  int steps = 0;
  int before_step = 0;  // 0: none
  std::function<void()> before;
};

// The real clipboard and keys; the count begins with the keystroke.
class SteppedPlatform : public fake::FakePlatform {
 public:
  platform::Shell& shell() override { return stepped; }
  platform::Clipboard& clipboard() override { return clip; }
  platform::KeySynthFactory& key_synth() override { return keys; }

  class CountingKeys : public platform::KeySynthFactory {
   public:
    explicit CountingKeys(SteppedShell& shell) : shell_(shell) {}
    Result<std::unique_ptr<platform::KeySynth>> create() override {
      shell_.counting = true;
      return real_.create();
    }
    platform::FrontApp front_app() override { return real_.front_app(); }

   private:
    SteppedShell& shell_;
    platform::XTestKeySynthFactory real_;
  };

  SteppedShell stepped;
  platform::GtkClipboard clip{stepped, kPatient};
  CountingKeys keys{stepped};
};

// Nobody owns the clipboard: it holds no text.
void empty_clipboard() {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), 0, CurrentTime);
  XCloseDisplay(dpy);
  ASSERT_TRUE(eventually([] { return selection_owner("CLIPBOARD") == 0; }));
}

// After the paste, the restore puts back the user's text, or empties the
// clipboard it found empty. Another program or a page of this one copies in
// the instant before the last piece of that work on the main thread, before
// the program has seen the clipboard go: that copy stays.
TEST_F(X11Test, ACopyMadeTheInstantBeforeTheRestoreWritesStays) {
  need("xclip");
  struct Copier {
    const char* who;
    const char* text;
    std::function<void()> copy;  // on the main thread
  };
  const Copier copiers[] = {
      {"another program", "kopi fra et andet program",
       [] {
         const unsigned long ours = selection_owner("CLIPBOARD");
         (void)run("printf 'kopi fra et andet program' | xclip -selection clipboard -i >/dev/null");
         ASSERT_TRUE(eventually([&] { return selection_owner("CLIPBOARD") != ours; }));
       }},
      {"a page", "kopi fra siden",
       [] {
         gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "kopi fra siden", -1);
       }},
  };
  for (const Copier& copier : copiers) {
    for (const std::optional<std::string>& saved : {std::optional<std::string>("gammel"),
                                                    std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(copier.who) + (saved ? ", text saved" : ", nothing saved"));
      auto set_saved = [&] {
        if (saved) {
          const std::string copy = "printf '" + *saved + "' | xclip -selection clipboard -i";
          ASSERT_EQ(run(copy + " >/dev/null").status, 0);
          ASSERT_TRUE(eventually([&] { return clipboard_out() == *saved; }));
        } else {
          empty_clipboard();
        }
      };
      // How many pieces the restore has, from a paste left alone.
      int last = 0;
      {
        SteppedPlatform platform;
        App app{platform};
        set_saved();
        ASSERT_TRUE(inject::inject_text(app, "diktat"));
        GtkLoop::get().run_sync([&] { last = platform.stepped.steps; });
        ASSERT_EQ(clipboard_out(), saved.value_or(""));
      }
      ASSERT_GT(last, 0);

      SteppedPlatform platform;
      App app{platform};
      set_saved();
      platform.stepped.before_step = last;
      platform.stepped.before = copier.copy;
      ASSERT_TRUE(inject::inject_text(app, "diktat"));
      GtkLoop::get().run_sync([] {});
      EXPECT_EQ(clipboard_out(), copier.text);
    }
  }
}

}  // namespace
}  // namespace vokari
