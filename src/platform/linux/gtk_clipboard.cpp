#include "platform/linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vokari::platform {

namespace {

// What a step asks of the main thread.
enum class Kind {
  Read,     // answered later, by the selection's owner
  Change,   // done within the step: once begun, it is waited for to its end
  PutBack,  // a change that runs even after its caller gave up waiting
};

// One step's answer, filled in on the main thread.
template <class T>
struct Pending {
  // Running while the step's own work runs; Asked once a read's request is out.
  enum class Turn { Queued, Running, Asked, Done, GivenUp };
  std::mutex mutex;
  std::condition_variable cv;
  Turn turn = Turn::Queued;
  std::chrono::steady_clock::time_point asked;
  Result<T> value;

  // Main thread, before the step's work: whether it is still to be done.
  bool begin(bool even_if_given_up) {
    std::lock_guard lock(mutex);
    if (turn == Turn::GivenUp) return even_if_given_up;
    turn = Turn::Running;
    cv.notify_all();
    return true;
  }

  // Main thread, after the step's work: the owner's time begins.
  void sent() {
    std::lock_guard lock(mutex);
    if (turn != Turn::Running) return;
    turn = Turn::Asked;
    asked = std::chrono::steady_clock::now();
    cv.notify_all();
  }

  void finish(Result<T> v) {
    std::lock_guard lock(mutex);
    if (turn != Turn::Running && turn != Turn::Asked) return;  // a late answer is dropped
    value = std::move(v);
    turn = Turn::Done;
    cv.notify_all();
  }
};
template <class T>
using PendingPtr = std::shared_ptr<Pending<T>>;
using TextPending = PendingPtr<std::optional<std::string>>;
using DonePending = PendingPtr<std::monostate>;

enum Target : guint { kUtf8String, kTextPlainUtf8, kText, kString, kPasswordHint };

const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8String},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kTextPlainUtf8},
    {const_cast<gchar*>("TEXT"), 0, kText},
    {const_cast<gchar*>("STRING"), 0, kString},
    {const_cast<gchar*>(kHintTarget), 0, kPasswordHint},
};

// A big text goes to its requestor in pieces (INCR), each asked for by the
// requestor deleting the property that held the one before.
struct Transfer {
  ::Window requestor;
  ::Atom property;
  long deletes;  // until GTK sends the last, empty piece
};

// The layer's side of one selection.
struct Side {
  ClipboardOffer* offer = nullptr;  // what it serves now; null when it owns nothing
  // The server time of the last write's take, until its put-back.
  std::optional<guint32> swap;
  // The application the last write's text is kept for, once the paste keys
  // have gone to it, and its transfers under way.
  std::optional<FrontApp> reader;
  std::vector<Transfer> transfers;
  // Read by the pasting thread.
  std::atomic<bool> served{false};
};

// The layer; main thread only.
enum class Phase { Open, Ending, Frozen };
struct Layer {
  GtkWidget* owner = nullptr;  // the window the layer's text is served from
  Side clipboard;
  Side primary;
  Phase phase = Phase::Open;
};
Layer g_layer;

GdkAtom atom_of(XSelection selection) {
  return selection == XSelection::Primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
}

Side* side_of(GdkAtom selection) {
  if (selection == GDK_SELECTION_CLIPBOARD) return &g_layer.clipboard;
  if (selection == GDK_SELECTION_PRIMARY) return &g_layer.primary;
  return nullptr;
}

void drop_offer(Side& side) {
  delete side.offer;
  side.offer = nullptr;
}

// The size of the pieces GTK sends a big text in, reckoned as it does.
long piece_size(GdkDisplay* display) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  long size = XExtendedMaxRequestSize(dpy);
  if (size == 0) size = XMaxRequestSize(dpy);
  return std::min(262144L, size - 100);
}

// A request for the text, answered now with `selection`. When it is the
// reader's, the reader has the text once GTK has sent it all, which for a big
// text takes a transfer in pieces.
void note_request(Side& side, GtkSelectionData* selection) {
  if (!side.reader || side.served.load()) return;
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return;
  GdkWindow* requestor =
      event->type == GDK_SELECTION_REQUEST ? event->selection.requestor : nullptr;
  if (requestor != nullptr &&
      side.reader->made(static_cast<std::uint32_t>(gdk_x11_window_get_xid(requestor)))) {
    GdkDisplay* display = gdk_window_get_display(requestor);
    const long length = gtk_selection_data_get_length(selection);
    const long piece = piece_size(display);
    // In a MULTIPLE request the property is not the event's: taken as sent.
    if (length > piece &&
        event->selection.target != gdk_atom_intern_static_string("MULTIPLE")) {
      side.transfers.push_back(
          {gdk_x11_window_get_xid(requestor),
           gdk_x11_atom_to_xatom_for_display(display, event->selection.property),
           (length + piece - 1) / piece + 1});
    } else {
      side.served = true;
    }
  }
  gdk_event_free(event);
}

void serve(GtkWidget*, GtkSelectionData* selection, guint info, guint, gpointer) {
  Side* side = side_of(gtk_selection_data_get_selection(selection));
  if (side == nullptr || side->offer == nullptr) return;
  fill_selection(selection, info, *side->offer);
  if (info != kPasswordHint) note_request(*side, selection);
}

// Sees each piece of a transfer asked for, before GTK sends it.
GdkFilterReturn watch_transfers(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify || event->xproperty.state != PropertyDelete) {
    return GDK_FILTER_CONTINUE;
  }
  for (Side* side : {&g_layer.clipboard, &g_layer.primary}) {
    for (auto t = side->transfers.begin(); t != side->transfers.end();) {
      if (t->requestor == event->xproperty.window && t->property == event->xproperty.atom &&
          --t->deletes == 0) {
        t = side->transfers.erase(t);
        side->served = true;
      } else {
        ++t;
      }
    }
  }
  return GDK_FILTER_CONTINUE;
}

// Another program, or another part of this one (the web view), has taken it.
gboolean lost(GtkWidget*, GdkEventSelection* event, gpointer) {
  if (Side* side = side_of(event->selection)) drop_offer(*side);
  return FALSE;
}

GtkWidget* owner_window() {
  if (g_layer.owner == nullptr) {
    GtkWidget* owner = gtk_invisible_new();
    // For the server's time, which comes back as a property change.
    gtk_widget_add_events(owner, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(owner, "selection-get", G_CALLBACK(serve), nullptr);
    g_signal_connect(owner, "selection-clear-event", G_CALLBACK(lost), nullptr);
    gdk_window_add_filter(nullptr, watch_transfers, nullptr);
    g_layer.owner = owner;
  }
  return g_layer.owner;
}

// Takes `selection` for `offer` at `time`. The server refuses when anyone
// has taken it at a later time.
bool take(GdkAtom selection, std::unique_ptr<ClipboardOffer> offer, guint32 time) {
  GtkWidget* owner = owner_window();
  Side& side = *side_of(selection);
  gtk_selection_clear_targets(owner, selection);
  const std::span<const GtkTargetEntry> targets = offer_targets(offer->concealed);
  gtk_selection_add_targets(owner, selection, targets.data(), static_cast<guint>(targets.size()));
  const bool taken = gtk_selection_owner_set_for_display(gtk_widget_get_display(owner), owner,
                                                         selection, time);
  drop_offer(side);
  if (taken) side.offer = offer.release();
  return taken;
}

// Empties `selection` as of `time`, refused like a take.
bool empty_at(GdkAtom selection, guint32 time) {
  const bool emptied = gtk_selection_owner_set_for_display(
      gtk_widget_get_display(owner_window()), nullptr, selection, time);
  drop_offer(*side_of(selection));
  return emptied;
}

void received_text(::GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<TextPending> pending(static_cast<TextPending*>(data));
  (*pending)->finish(text == nullptr ? std::nullopt : std::optional<std::string>(text));
}

void received_hint(::GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<TextPending> pending(static_cast<TextPending*>(data));
  const int length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  std::string value;
  if (length > 0 && bytes != nullptr) value.assign(reinterpret_cast<const char*>(bytes), length);
  (*pending)->finish(std::move(value));
}

// Runs `step` on the main thread and waits for it to finish the pending
// answer: `timeout` for the main thread to take it up, then for the step's
// own work, and for a read `timeout` again for the owner's answer once the
// request is out, after which it is `unanswered`.
template <class T>
Result<T> on_main(Shell& shell, std::chrono::milliseconds timeout, Kind kind,
                  std::function<void(const PendingPtr<T>&)> step, Result<T> unanswered = {}) {
  auto pending = std::make_shared<Pending<T>>();
  auto work = [pending, kind, step = std::move(step)] {
    if (!pending->begin(kind == Kind::PutBack)) return;
    step(pending);
    pending->sent();
  };
  if (shell.on_main_thread()) {
    // A read waits for its answer, which only the main loop brings.
    if (kind == Kind::Read) return fail("udklipsholderen kan ikke læses fra hovedtråden");
    work();
  } else {
    auto posted = shell.run_on_main(std::move(work));
    if (!posted) return fail("udklipsholderen kunne ikke nås: " + posted.error().message());
  }
  using Turn = typename Pending<T>::Turn;
  std::unique_lock lock(pending->mutex);
  if (!pending->cv.wait_for(lock, timeout, [&] { return pending->turn != Turn::Queued; })) {
    pending->turn = Turn::GivenUp;
    return fail("udklipsholderen kunne ikke nås: hovedtråden er optaget");
  }
  // Once begun, the step's own work is short and always ends.
  pending->cv.wait(lock, [&] { return pending->turn != Turn::Running; });
  if (pending->turn == Turn::Asked &&
      !pending->cv.wait_until(lock, pending->asked + timeout,
                              [&] { return pending->turn == Turn::Done; })) {
    pending->turn = Turn::GivenUp;
    return unanswered;
  }
  return std::move(pending->value);
}

Result<void> as_void(const Result<std::monostate>& r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

std::span<const GtkTargetEntry> offer_targets(bool concealed) {
  return {kTargets, concealed ? std::size(kTargets) : std::size(kTargets) - 1};
}

void fill_selection(GtkSelectionData* selection, unsigned int info, const ClipboardOffer& offer) {
  const GdkAtom target = gtk_selection_data_get_target(selection);
  switch (info) {
    case kTextPlainUtf8:
      // Raw bytes: gtk_selection_data_set_text would turn LF into CR LF here.
      gtk_selection_data_set(selection, target, 8,
                             reinterpret_cast<const guchar*>(offer.text.data()),
                             static_cast<gint>(offer.text.size()));
      break;
    case kPasswordHint:
      gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(kHintValue),
                             static_cast<gint>(std::strlen(kHintValue)));
      break;
    default:
      gtk_selection_data_set_text(selection, offer.text.data(),
                                  static_cast<gint>(offer.text.size()));
      break;
  }
}

const ClipboardOffer* owned_offer(XSelection selection) {
  return side_of(atom_of(selection))->offer;
}

std::uint32_t server_time_now() {
  return gdk_x11_get_server_time(gtk_widget_get_window(owner_window()));
}

GtkClipboard::GtkClipboard(Shell& shell, std::chrono::milliseconds timeout, XSelection selection)
    : shell_(shell), timeout_(timeout), selection_(selection) {}

Result<void> GtkClipboard::open() { return {}; }

Result<std::optional<std::string>> GtkClipboard::read_plain(bool unanswered_is_none) {
  const XSelection selection = selection_;
  Result<std::optional<std::string>> unanswered = std::optional<std::string>();
  if (!unanswered_is_none) unanswered = fail("udklipsholderen svarede ikke");
  return on_main<std::optional<std::string>>(
      shell_, timeout_, Kind::Read,
      [selection](const TextPending& p) {
        gtk_clipboard_request_text(gtk_clipboard_get(atom_of(selection)), received_text,
                                   new TextPending(p));
      },
      std::move(unanswered));
}

Result<std::string> GtkClipboard::read_text() {
  auto text = read_plain(false);
  if (!text) return fail(text.error());
  if (!*text) return fail("ingen tekst i udklipsholderen");
  return std::move(**text);
}

Result<std::optional<SavedText>> GtkClipboard::save() {
  // An owner that does not answer is taken to hold no text.
  auto text = read_plain(true);
  if (!text) return fail(text.error());
  if (!*text) return std::nullopt;
  const XSelection selection = selection_;
  auto hint = on_main<std::optional<std::string>>(
      shell_, timeout_, Kind::Read,
      [selection](const TextPending& p) {
        gtk_clipboard_request_contents(gtk_clipboard_get(atom_of(selection)),
                                       gdk_atom_intern_static_string(kHintTarget), received_hint,
                                       new TextPending(p));
      },
      std::optional<std::string>());
  if (!hint) return fail(hint.error());
  return SavedText{std::move(**text), *hint == kHintValue};
}

Result<void> GtkClipboard::write_text(std::string_view text, bool concealed) {
  const GdkAtom selection = atom_of(selection_);
  return as_void(on_main<std::monostate>(
      shell_, timeout_, Kind::Change,
      [selection, text = std::string(text), concealed](const DonePending& p) {
        Side& side = *side_of(selection);
        side.swap.reset();
        side.reader.reset();
        side.transfers.clear();
        side.served = false;
        if (g_layer.phase != Phase::Open) {
          p->finish(fail("programmet lukker"));
          return;
        }
        const guint32 now = server_time_now();
        if (!take(selection, std::make_unique<ClipboardOffer>(ClipboardOffer{text, concealed}),
                  now)) {
          p->finish(fail("udklipsholderen kunne ikke overtages"));
          return;
        }
        side.swap = now;
        p->finish(std::monostate());
      }));
}

Result<void> GtkClipboard::put_back(std::optional<std::string_view> text, bool concealed) {
  const GdkAtom selection = atom_of(selection_);
  std::optional<std::string> kept;
  if (text) kept.emplace(*text);
  return as_void(on_main<std::monostate>(
      shell_, timeout_, Kind::PutBack,
      [selection, kept = std::move(kept), concealed](const DonePending& p) {
        Side& side = *side_of(selection);
        const std::optional<guint32> swap = std::exchange(side.swap, std::nullopt);
        if (!swap || g_layer.phase == Phase::Frozen) {
          p->finish(fail("intet at lægge tilbage i udklipsholderen"));
          return;
        }
        // At the time of the write: whoever copied since, here or in another
        // program, keeps the selection, even if this process has not heard yet.
        const bool done =
            side.offer != nullptr &&
            (kept ? take(selection,
                         std::make_unique<ClipboardOffer>(ClipboardOffer{*kept, concealed}), *swap)
                  : empty_at(selection, *swap));
        if (!done) {
          p->finish(fail("udklipsholderen er taget siden"));
          return;
        }
        p->finish(std::monostate());
      }));
}

void GtkClipboard::watch_reader(const FrontApp& reader) {
  Side& side = *side_of(atom_of(selection_));
  side.transfers.clear();
  side.reader.reset();
  side.served = !reader.known();
  if (reader.known()) side.reader = reader;
}

bool GtkClipboard::reader_served() { return side_of(atom_of(selection_))->served.load(); }

bool stop_clipboard_takes() {
  if (g_layer.phase != Phase::Open) return false;
  g_layer.phase = Phase::Ending;
  return true;
}

void freeze_clipboard() { g_layer.phase = Phase::Frozen; }

void thaw_clipboard() { g_layer.phase = Phase::Open; }

bool clipboard_swap_open() {
  auto open = [](const Side& side) { return side.swap.has_value() && side.offer != nullptr; };
  return open(g_layer.clipboard) || open(g_layer.primary);
}

}  // namespace vokari::platform
