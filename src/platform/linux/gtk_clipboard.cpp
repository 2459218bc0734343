#include "platform/linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vokari::platform {

namespace {

// One step's answer, filled in on the main thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<std::string> value;

  void finish(Result<std::string> v) {
    std::lock_guard lock(mutex);
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
};
using PendingPtr = std::shared_ptr<Pending>;

enum Target : guint { kUtf8String, kTextPlainUtf8, kText, kString, kPasswordHint };

const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8String},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kTextPlainUtf8},
    {const_cast<gchar*>("TEXT"), 0, kText},
    {const_cast<gchar*>("STRING"), 0, kString},
    {const_cast<gchar*>(kHintTarget), 0, kPasswordHint},
};

// The layer's side of the clipboard; main thread only.
enum class Phase { Open, Ending, Frozen };
struct Layer {
  GtkWidget* owner = nullptr;       // the window the layer's text is served from
  ClipboardOffer* offer = nullptr;  // what it serves now; null when it owns nothing
  // The server time of the last write's take, until its put-back.
  std::optional<guint32> swap;
  Phase phase = Phase::Open;
};
Layer g_layer;

::GtkClipboard* the_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void drop_offer() {
  delete g_layer.offer;
  g_layer.offer = nullptr;
}

void serve(GtkWidget*, GtkSelectionData* selection, guint info, guint, gpointer) {
  if (g_layer.offer != nullptr) fill_selection(selection, info, *g_layer.offer);
}

// Another program, or another part of this one (the web view), has copied.
gboolean lost(GtkWidget*, GdkEventSelection* event, gpointer) {
  if (event->selection == GDK_SELECTION_CLIPBOARD) drop_offer();
  return FALSE;
}

GtkWidget* owner_window() {
  if (g_layer.owner == nullptr) {
    GtkWidget* owner = gtk_invisible_new();
    // For the server's time, which comes back as a property change.
    gtk_widget_add_events(owner, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(owner, "selection-get", G_CALLBACK(serve), nullptr);
    g_signal_connect(owner, "selection-clear-event", G_CALLBACK(lost), nullptr);
    g_layer.owner = owner;
  }
  return g_layer.owner;
}

// Takes the clipboard for `offer` at `time`. The server refuses when anyone
// has taken it at a later time.
bool take(std::unique_ptr<ClipboardOffer> offer, guint32 time) {
  GtkWidget* owner = owner_window();
  gtk_selection_clear_targets(owner, GDK_SELECTION_CLIPBOARD);
  const std::span<const GtkTargetEntry> targets = offer_targets(offer->concealed);
  gtk_selection_add_targets(owner, GDK_SELECTION_CLIPBOARD, targets.data(),
                            static_cast<guint>(targets.size()));
  const bool taken = gtk_selection_owner_set_for_display(gtk_widget_get_display(owner), owner,
                                                         GDK_SELECTION_CLIPBOARD, time);
  drop_offer();
  if (taken) g_layer.offer = offer.release();
  return taken;
}

// Empties the clipboard as of `time`, refused like a take.
bool empty_at(guint32 time) {
  const bool emptied = gtk_selection_owner_set_for_display(
      gtk_widget_get_display(owner_window()), nullptr, GDK_SELECTION_CLIPBOARD, time);
  drop_offer();
  return emptied;
}

void received_text(::GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(data));
  if (text == nullptr) {
    (*pending)->finish(fail("ingen tekst i udklipsholderen"));
  } else {
    (*pending)->finish(std::string(text));
  }
}

void received_hint(::GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(data));
  const int length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  std::string value;
  if (length > 0 && bytes != nullptr) value.assign(reinterpret_cast<const char*>(bytes), length);
  (*pending)->finish(std::move(value));
}

}  // namespace

namespace {

// Runs `step` on the main thread and waits for it to finish the pending answer.
Result<std::string> on_main(Shell& shell, std::chrono::milliseconds timeout,
                            std::function<void(const PendingPtr&)> step, bool may_run_here) {
  auto pending = std::make_shared<Pending>();
  if (shell.on_main_thread()) {
    if (!may_run_here) return fail("udklipsholderen kan ikke læses fra hovedtråden");
    step(pending);
  } else {
    auto posted = shell.run_on_main([pending, step = std::move(step)] { step(pending); });
    if (!posted) return fail("udklipsholderen kunne ikke nås: " + posted.error().message());
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->cv.wait_for(lock, timeout, [&] { return pending->done; })) {
    pending->done = true;  // a late answer is dropped
    return fail("udklipsholderen svarede ikke");
  }
  return std::move(pending->value);
}

Result<void> as_void(Result<std::string> r) {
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

const ClipboardOffer* owned_clipboard_offer() { return g_layer.offer; }

GtkClipboard::GtkClipboard(Shell& shell, std::chrono::milliseconds timeout)
    : shell_(shell), timeout_(timeout) {}

Result<void> GtkClipboard::open() {
  return as_void(on_main(
      shell_, timeout_,
      [](const PendingPtr& p) {
        if (the_clipboard() == nullptr) {
          p->finish(fail("ingen udklipsholder på skærmen"));
        } else {
          p->finish(std::string());
        }
      },
      true));
}

Result<std::string> GtkClipboard::read_text() {
  return on_main(
      shell_, timeout_,
      [](const PendingPtr& p) {
        gtk_clipboard_request_text(the_clipboard(), received_text, new PendingPtr(p));
      },
      false);
}

Result<bool> GtkClipboard::read_concealed() {
  auto hint = on_main(
      shell_, timeout_,
      [](const PendingPtr& p) {
        gtk_clipboard_request_contents(the_clipboard(), gdk_atom_intern_static_string(kHintTarget),
                                       received_hint, new PendingPtr(p));
      },
      false);
  if (!hint) return fail(hint.error());
  return *hint == kHintValue;
}

Result<void> GtkClipboard::write_text(std::string_view text, bool concealed) {
  return as_void(on_main(
      shell_, timeout_,
      [text = std::string(text), concealed](const PendingPtr& p) {
        g_layer.swap.reset();
        if (g_layer.phase != Phase::Open) {
          p->finish(fail("programmet lukker"));
          return;
        }
        const guint32 now = gdk_x11_get_server_time(gtk_widget_get_window(owner_window()));
        if (!take(std::make_unique<ClipboardOffer>(ClipboardOffer{text, concealed}), now)) {
          p->finish(fail("udklipsholderen kunne ikke overtages"));
          return;
        }
        g_layer.swap = now;
        p->finish(std::string());
      },
      true));
}

Result<void> GtkClipboard::put_back(std::optional<std::string_view> text, bool concealed) {
  std::optional<std::string> kept;
  if (text) kept.emplace(*text);
  return as_void(on_main(
      shell_, timeout_,
      [kept = std::move(kept), concealed](const PendingPtr& p) {
        const std::optional<guint32> swap = std::exchange(g_layer.swap, std::nullopt);
        if (!swap || g_layer.phase == Phase::Frozen) {
          p->finish(fail("intet at lægge tilbage i udklipsholderen"));
          return;
        }
        // At the time of the write: whoever copied since, here or in another
        // program, keeps the clipboard, even if this process has not heard yet.
        const bool done =
            g_layer.offer != nullptr &&
            (kept ? take(std::make_unique<ClipboardOffer>(ClipboardOffer{*kept, concealed}), *swap)
                  : empty_at(*swap));
        if (!done) {
          p->finish(fail("udklipsholderen er taget siden"));
          return;
        }
        p->finish(std::string());
      },
      true));
}

bool stop_clipboard_takes() {
  if (g_layer.phase != Phase::Open) return false;
  g_layer.phase = Phase::Ending;
  return true;
}

void freeze_clipboard() { g_layer.phase = Phase::Frozen; }

void thaw_clipboard() { g_layer.phase = Phase::Open; }

bool clipboard_swap_open() { return g_layer.swap.has_value() && g_layer.offer != nullptr; }

}  // namespace vokari::platform
