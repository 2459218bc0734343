#include "platform/linux/clipboard_keeper.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/gtk_clipboard.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

namespace vokari::platform {

namespace {

constexpr std::string_view kKeeperFlag = "--keep-clipboard";
constexpr std::string_view kConcealed = "concealed";
constexpr std::string_view kPlain = "plain";
// Long enough for a loaded machine to start the keeper.
constexpr auto kTakeOverWait = std::chrono::seconds(5);

struct StoreWatch {
  Atom manager;
  Atom save_targets;
  bool accepted = false;
};

// The manager answers SAVE_TARGETS with the property it was given, or with
// None when it could not take the content.
GdkFilterReturn watch_store(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* watch = static_cast<StoreWatch*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == SelectionNotify && event->xselection.selection == watch->manager &&
      event->xselection.target == watch->save_targets) {
    watch->accepted = event->xselection.property != None;
  }
  return GDK_FILTER_CONTINUE;
}

// The clipboard manager's store protocol: true once a manager has taken a
// copy of every target, to serve when this process is gone.
bool stored_by_manager() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) ||
      !gdk_display_supports_clipboard_persistence(display)) {
    return false;
  }
  StoreWatch watch{gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD_MANAGER"),
                   gdk_x11_get_xatom_by_name_for_display(display, "SAVE_TARGETS")};
  gdk_window_add_filter(nullptr, watch_store, &watch);
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  // Serves the manager's requests until it answers (GTK gives it 10 s).
  gtk_clipboard_store(clipboard);
  gdk_window_remove_filter(nullptr, watch_store, &watch);
  return watch.accepted;
}

// The server time at which this process took the clipboard, as its TIMESTAMP
// target tells.
std::optional<guint32> ownership_time() {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("TIMESTAMP"));
  if (data == nullptr) return std::nullopt;
  std::optional<guint32> time;
  const int length = gtk_selection_data_get_length(data);
  const guchar* bytes = gtk_selection_data_get_data(data);
  // Format 32 arrives as a C long, as Xlib hands properties out.
  if (gtk_selection_data_get_format(data) == 32 && bytes != nullptr) {
    if (length == sizeof(long)) {
      long value = 0;
      std::memcpy(&value, bytes, sizeof value);
      time = static_cast<guint32>(value);
    } else if (length == sizeof(guint32)) {
      guint32 value = 0;
      std::memcpy(&value, bytes, sizeof value);
      time = value;
    }
  }
  gtk_selection_data_free(data);
  if (time == 0u) return std::nullopt;
  return time;
}

// The text in anonymous memory, read from the start.
int memory_file_of(const std::string& text) {
  const int fd = ::memfd_create("vokari-clipboard", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void new_session(gpointer) { ::setsid(); }

// Starts the keeper, detached and in a session of its own, so that it
// outlives this process and the terminal it may have been started from.
bool start_keeper(const ClipboardOffer& offer, guint32 time) {
  const int text_fd = memory_file_of(offer.text);
  if (text_fd < 0) return false;
  std::error_code ec;
  const std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  const std::string time_text = std::to_string(time);
  const char* argv[] = {"/proc/self/exe",
                        name.empty() ? "vokari" : name.c_str(),
                        kKeeperFlag.data(),
                        time_text.c_str(),
                        (offer.concealed ? kConcealed : kPlain).data(),
                        nullptr};
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_fds(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_STDOUT_TO_DEV_NULL),
      new_session, nullptr, nullptr, text_fd, -1, -1, &error);
  ::close(text_fd);
  g_clear_error(&error);
  return started;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  explicit_bzero(buffer, sizeof buffer);
  return text;
}

void serve(GtkWidget*, GtkSelectionData* selection, guint info, guint, gpointer offer) {
  fill_selection(selection, info, *static_cast<const ClipboardOffer*>(offer));
}

gboolean taken(GtkWidget*, GdkEventSelection*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return FALSE;
}

}  // namespace

void keep_clipboard() {
  const ClipboardOffer* offer = owned_clipboard_offer();
  if (offer == nullptr) return;
  if (stored_by_manager()) return;
  offer = owned_clipboard_offer();
  if (offer == nullptr) return;
  const std::optional<guint32> time = ownership_time();
  if (!time || !start_keeper(*offer, *time)) return;
  // Ours until the keeper has taken it: a read in between still gets the text.
  const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
  while (owned_clipboard_offer() == offer && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

std::optional<int> run_clipboard_keeper(int argc, char** argv) {
  if (argc != 4 || argv[1] != kKeeperFlag) return std::nullopt;
  const std::string_view time_text = argv[2];
  guint32 time = 0;
  auto [end, ec] = std::from_chars(time_text.data(), time_text.data() + time_text.size(), time);
  if (ec != std::errc() || end != time_text.data() + time_text.size() || time == 0) return 2;
  const std::string_view kind = argv[3];
  if (kind != kConcealed && kind != kPlain) return 2;

  ClipboardOffer offer{read_all(STDIN_FILENO), kind == kConcealed};
  ::close(STDIN_FILENO);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  GtkWidget* owner = gtk_invisible_new();
  const std::span<const GtkTargetEntry> targets = offer_targets(offer.concealed);
  gtk_selection_add_targets(owner, GDK_SELECTION_CLIPBOARD, targets.data(),
                            static_cast<guint>(targets.size()));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(owner, "selection-get", G_CALLBACK(serve), &offer);
  g_signal_connect(owner, "selection-clear-event", G_CALLBACK(taken), loop);
  // Taken at the program's own time: should another program have copied
  // since, the server refuses, and what it copied stays.
  if (gtk_selection_owner_set_for_display(gdk_display_get_default(), owner,
                                          GDK_SELECTION_CLIPBOARD, time)) {
    g_main_loop_run(loop);
  }
  explicit_bzero(offer.text.data(), offer.text.size());
  return 0;
}

}  // namespace vokari::platform
