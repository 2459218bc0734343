#include "platform/linux/clipboard_keeper.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gtk_clipboard.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vokari::platform {

namespace {

constexpr std::string_view kKeeperFlag = "--keep-clipboard";
constexpr std::string_view kConcealed = "concealed";
constexpr std::string_view kPlain = "plain";
// Long enough for a loaded machine to start the keeper.
constexpr auto kTakeOverWait = std::chrono::seconds(5);
// A paste puts the clipboard back within about 7 s of its write: 3 s for
// its keys to go, and 3.5 s more for the application in front to ask.
constexpr auto kPasteWait = std::chrono::seconds(8);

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

// The selections' changes of owner as the server reports them (XFixes):
// main thread only.
struct OwnerWatch {
  int notify_event = -1;  // the XFixes selection notify event; -1 until watched
  Atom clipboard = None;
  Atom primary = None;
  // The server time of the latest take of each by this process.
  std::optional<guint32> clipboard_taken;
  std::optional<guint32> primary_taken;

  Atom atom(XSelection which) const { return which == XSelection::Primary ? primary : clipboard; }
  std::optional<guint32>& taken(XSelection which) {
    return which == XSelection::Primary ? primary_taken : clipboard_taken;
  }
};
OwnerWatch g_watch;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// A window of this process: GTK's own clipboard window whoever in the
// process wrote (the clipboard layer, the web view). Calls no Xlib.
bool is_ours(::Window window) {
  if (window == None) return false;
  GdkWindow* known = gdk_x11_window_lookup_for_display(gdk_display_get_default(), window);
  return known != nullptr && gdk_window_get_window_type(known) != GDK_WINDOW_FOREIGN;
}

void note(const XEvent* event) {
  if (g_watch.notify_event < 0 || event->type != g_watch.notify_event) return;
  const auto* change = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
  if (change->subtype != XFixesSetSelectionOwnerNotify || !is_ours(change->owner)) return;
  for (XSelection which : {XSelection::Clipboard, XSelection::Primary}) {
    if (change->selection == g_watch.atom(which)) {
      g_watch.taken(which) = static_cast<guint32>(change->selection_timestamp);
    }
  }
}

GdkFilterReturn watch_owner(GdkXEvent* xevent, GdkEvent*, gpointer) {
  note(static_cast<const XEvent*>(xevent));
  return GDK_FILTER_CONTINUE;
}

// For XCheckIfEvent: notes every event still in Xlib's queue, takes none.
Bool note_queued(Display*, XEvent* event, XPointer) {
  note(event);
  return False;
}

// Whether this process owns the selection now, as the server knows it.
bool owns(XSelection which) {
  Display* dpy = x_display();
  return dpy != nullptr && g_watch.atom(which) != None &&
         is_ours(XGetSelectionOwner(dpy, g_watch.atom(which)));
}

// The server time at which this process took the selection it owns now;
// none when another program has taken it since.
std::optional<guint32> ownership_time(XSelection which) {
  Display* dpy = x_display();
  if (dpy == nullptr) return std::nullopt;
  // Takes the server has reported but GDK has not read yet count too.
  XSync(dpy, False);
  XEvent unused;
  XCheckIfEvent(dpy, &unused, note_queued, nullptr);
  if (!owns(which)) return std::nullopt;
  return g_watch.taken(which);
}

// What this process offers on the clipboard, copied: the clipboard layer's
// own offer as it is, or else what another part of the process (the web
// view) serves through GTK, read back locally.
std::optional<ClipboardOffer> offer_to_keep() {
  if (const ClipboardOffer* own = owned_offer(XSelection::Clipboard)) return *own;
  if (!owns(XSelection::Clipboard)) return std::nullopt;
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::nullopt;
  ClipboardOffer offer{text, false};
  explicit_bzero(text, std::strlen(text));
  g_free(text);
  if (GtkSelectionData* hint = gtk_clipboard_wait_for_contents(
          clipboard, gdk_atom_intern_static_string(kHintTarget))) {
    const int length = gtk_selection_data_get_length(hint);
    const guchar* bytes = gtk_selection_data_get_data(hint);
    offer.concealed = length > 0 && bytes != nullptr &&
                      std::string_view(reinterpret_cast<const char*>(bytes),
                                       static_cast<size_t>(length)) == kHintValue;
    gtk_selection_data_free(hint);
  }
  return offer;
}

// A selection to hand on, and the time its keeper takes it at.
struct Kept {
  XSelection which;
  guint32 time;
  ClipboardOffer offer;
};

constexpr std::string_view name_of(XSelection which) {
  return which == XSelection::Primary ? "primary" : "clipboard";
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
// outlives this process and the terminal it may have been started from: it
// holds neither the program's output (a pipe to tee would never end) nor its
// folder (which then could not be unmounted). Each selection is named on the
// command line with its time; on its standard input, a line with each text's
// length and kind, then the texts one after another. Any user may read a
// command line: that a password is kept, or its length, would say too much.
bool start_keeper(const std::vector<Kept>& kept) {
  std::string texts;
  for (const Kept& k : kept) {
    texts += std::to_string(k.offer.text.size()) + ' ' +
             std::string(k.offer.concealed ? kConcealed : kPlain) + '\n';
  }
  std::error_code ec;
  const std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  std::vector<std::string> args{"/proc/self/exe", name.empty() ? "vokari" : name,
                                std::string(kKeeperFlag)};
  for (const Kept& k : kept) {
    args.emplace_back(name_of(k.which));
    args.push_back(std::to_string(k.time));
    texts += k.offer.text;
  }
  const int text_fd = memory_file_of(texts);
  explicit_bzero(texts.data(), texts.size());
  if (text_fd < 0) return false;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_fds(
      "/", argv.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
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

// The keeper's selections and what it serves on each.
struct Keeping {
  std::vector<std::pair<GdkAtom, ClipboardOffer>> offers;
  int owned = 0;
  GMainLoop* loop = nullptr;

  const ClipboardOffer* of(GdkAtom selection) const {
    for (const auto& [atom, offer] : offers) {
      if (atom == selection) return &offer;
    }
    return nullptr;
  }
};

void serve(GtkWidget*, GtkSelectionData* selection, guint info, guint, gpointer data) {
  const auto* keeping = static_cast<const Keeping*>(data);
  if (const ClipboardOffer* offer = keeping->of(gtk_selection_data_get_selection(selection))) {
    fill_selection(selection, info, *offer);
  }
}

gboolean taken(GtkWidget*, GdkEventSelection* event, gpointer data) {
  auto* keeping = static_cast<Keeping*>(data);
  if (keeping->of(event->selection) != nullptr && --keeping->owned == 0) {
    g_main_loop_quit(keeping->loop);
  }
  return FALSE;
}

// A selection as the command line names it, with its time.
struct KeptArg {
  GdkAtom selection;
  guint32 time = 0;
};

// A text's line on standard input: its length and kind.
struct KeptText {
  size_t length = 0;
  bool concealed = false;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::vector<KeptArg>> parse_kept(int argc, char** argv) {
  constexpr int kFields = 2;
  const int groups = (argc - 2) / kFields;
  if ((argc - 2) % kFields != 0 || groups < 1 || groups > 2) return std::nullopt;
  std::vector<KeptArg> kept;
  for (int g = 0; g < groups; ++g) {
    char** field = argv + 2 + g * kFields;
    KeptArg k;
    const std::string_view name = field[0];
    if (name == name_of(XSelection::Clipboard)) {
      k.selection = GDK_SELECTION_CLIPBOARD;
    } else if (name == name_of(XSelection::Primary)) {
      k.selection = GDK_SELECTION_PRIMARY;
    } else {
      return std::nullopt;
    }
    if (!parse_number(field[1], k.time) || k.time == 0) return std::nullopt;
    for (const KeptArg& other : kept) {
      if (other.selection == k.selection) return std::nullopt;
    }
    kept.push_back(k);
  }
  return kept;
}

}  // namespace

std::uint32_t keeper_time(std::uint32_t taken, std::uint32_t now) {
  // The server compares times as 32-bit differences from its clock: one more
  // than 2^31 ms behind reads as a time ahead, and a take at it is ignored.
  // An hour's margin covers the keeper's start.
  constexpr std::uint32_t kLatestAge = (1u << 31) - 3600u * 1000u;
  if (static_cast<std::uint32_t>(now - taken) <= kLatestAge) return taken;
  // As old as the server still reads as past: later than the program's take,
  // earlier than any another program has made since.
  const std::uint32_t oldest = now - kLatestAge;
  return oldest == 0 ? 1 : oldest;  // 0 is CurrentTime
}

void watch_clipboard() {
  Display* dpy = x_display();
  int event_base = 0;
  int error_base = 0;
  if (dpy == nullptr || g_watch.notify_event >= 0 ||
      !XFixesQueryExtension(dpy, &event_base, &error_base)) {
    return;
  }
  g_watch.notify_event = event_base + XFixesSelectionNotify;
  g_watch.clipboard = gdk_x11_get_xatom_by_name("CLIPBOARD");
  g_watch.primary = gdk_x11_get_xatom_by_name("PRIMARY");
  gdk_display_request_selection_notification(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gdk_display_request_selection_notification(gdk_display_get_default(), GDK_SELECTION_PRIMARY);
  gdk_window_add_filter(nullptr, watch_owner, nullptr);
}

void keep_clipboard() {
  // Once only: a second hand-over inside the first would end its waits.
  if (!stop_clipboard_takes()) return;
  // A paste under way has sent its keys: it puts the user's text back before
  // that is handed on. A paste that has not begun is refused from now on.
  const auto paste_deadline = std::chrono::steady_clock::now() + kPasteWait;
  while (clipboard_swap_open() && std::chrono::steady_clock::now() < paste_deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  freeze_clipboard();
  // Copied before anything that may run the main loop: a copy by another
  // program, once seen, frees the layer's offer.
  std::optional<ClipboardOffer> clipboard = offer_to_keep();
  std::optional<ClipboardOffer> primary;
  if (const ClipboardOffer* own = owned_offer(XSelection::Primary)) primary = *own;
  std::vector<Kept> kept;
  if (clipboard) {
    // None when another program has copied since, unseen: its copy stays.
    const std::optional<guint32> time = ownership_time(XSelection::Clipboard);
    if (time && !stored_by_manager() && owns(XSelection::Clipboard)) {
      kept.push_back({XSelection::Clipboard, *time, *clipboard});
    }
  }
  if (primary) {
    if (const std::optional<guint32> time = ownership_time(XSelection::Primary)) {
      kept.push_back({XSelection::Primary, *time, *primary});
    }
  }
  if (!kept.empty()) {
    const guint32 now = server_time_now();
    for (Kept& k : kept) k.time = keeper_time(k.time, now);
    if (start_keeper(kept)) {
      // Ours until the keeper has taken them: a read in between still gets the text.
      auto ours = [&] {
        for (const Kept& k : kept) {
          if (owns(k.which)) return true;
        }
        return false;
      };
      const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
      while (ours() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
      }
    }
  }
  for (std::optional<ClipboardOffer>* offer : {&clipboard, &primary}) {
    if (*offer) explicit_bzero((*offer)->text.data(), (*offer)->text.size());
  }
  for (Kept& k : kept) explicit_bzero(k.offer.text.data(), k.offer.text.size());
}

std::optional<int> run_clipboard_keeper(int argc, char** argv) {
  if (argc < 2 || argv[1] != kKeeperFlag) return std::nullopt;
  std::optional<std::vector<KeptArg>> kept = parse_kept(argc, argv);
  if (!kept) return 2;

  std::string texts = read_all(STDIN_FILENO);
  // Nothing more comes in: the text's memory goes, and nothing holds fd 0.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) {
    ::close(STDIN_FILENO);
  } else {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // The lines of lengths and kinds, then texts of exactly those lengths.
  std::vector<KeptText> lines;
  size_t from = 0;
  for (size_t i = 0; i < kept->size(); ++i) {
    const size_t end = texts.find('\n', from);
    if (end == std::string::npos) break;
    const std::string_view line = std::string_view(texts).substr(from, end - from);
    const size_t space = line.find(' ');
    KeptText k;
    const std::string_view kind = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (!parse_number(line.substr(0, space), k.length) ||
        (kind != kConcealed && kind != kPlain)) {
      break;
    }
    k.concealed = kind == kConcealed;
    lines.push_back(k);
    from = end + 1;
  }
  size_t total = 0;
  for (const KeptText& line : lines) total += line.length;
  if (lines.size() != kept->size() || total != texts.size() - from) {
    explicit_bzero(texts.data(), texts.size());
    return 2;
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  Keeping keeping;
  for (size_t i = 0; i < kept->size(); ++i) {
    keeping.offers.emplace_back(
        (*kept)[i].selection,
        ClipboardOffer{texts.substr(from, lines[i].length), lines[i].concealed});
    from += lines[i].length;
  }
  explicit_bzero(texts.data(), texts.size());
  GtkWidget* owner = gtk_invisible_new();
  keeping.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(owner, "selection-get", G_CALLBACK(serve), &keeping);
  g_signal_connect(owner, "selection-clear-event", G_CALLBACK(taken), &keeping);
  for (size_t i = 0; i < kept->size(); ++i) {
    const KeptArg& k = (*kept)[i];
    const std::span<const GtkTargetEntry> targets = offer_targets(lines[i].concealed);
    gtk_selection_add_targets(owner, k.selection, targets.data(),
                              static_cast<guint>(targets.size()));
    // Taken at the program's own time: should another program have copied
    // since, the server refuses, and what it copied stays.
    if (gtk_selection_owner_set_for_display(gdk_display_get_default(), owner, k.selection,
                                            k.time)) {
      ++keeping.owned;
    }
  }
  if (keeping.owned > 0) g_main_loop_run(keeping.loop);
  for (auto& [atom, offer] : keeping.offers) explicit_bzero(offer.text.data(), offer.text.size());
  return 0;
}

}  // namespace vokari::platform
