#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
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

// What this process owns on the clipboard now; main thread only.
ClipboardOffer* g_owned = nullptr;

::GtkClipboard* the_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void provide(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  fill_selection(selection, info, *static_cast<const ClipboardOffer*>(data));
}

void release(::GtkClipboard*, gpointer data) {
  auto* offer = static_cast<ClipboardOffer*>(data);
  if (g_owned == offer) g_owned = nullptr;
  delete offer;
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

const ClipboardOffer* owned_clipboard_offer() { return g_owned; }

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
        auto* offer = new ClipboardOffer{text, concealed};
        const std::span<const GtkTargetEntry> targets = offer_targets(concealed);
        if (!gtk_clipboard_set_with_data(the_clipboard(), targets.data(),
                                         static_cast<guint>(targets.size()), provide, release,
                                         offer)) {
          delete offer;
          p->finish(fail("udklipsholderen kunne ikke overtages"));
          return;
        }
        g_owned = offer;
        p->finish(std::string());
      },
      true));
}

Result<void> GtkClipboard::clear() {
  return as_void(on_main(
      shell_, timeout_,
      [](const PendingPtr& p) {
        gtk_clipboard_clear(the_clipboard());
        p->finish(std::string());
      },
      true));
}

}  // namespace vokari::platform
