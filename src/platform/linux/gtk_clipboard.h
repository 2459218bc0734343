#pragma once
// The CLIPBOARD selection through GTK. GTK lives on the main thread, so every
// step runs there and the calling thread waits for it with a time-out of its
// own (an owner that never answers would otherwise hold a read for 31 s).
// The layer serves its text from a window of its own and takes the clipboard
// at server times it knows, so that a put-back at the time of its write is
// refused by the server itself when anyone has copied since.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/input.h"
#include "platform/shell.h"

typedef struct _GtkSelectionData GtkSelectionData;
typedef struct _GtkTargetEntry GtkTargetEntry;

namespace vokari::platform {

class GtkClipboard : public Clipboard {
 public:
  explicit GtkClipboard(Shell& shell,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  Result<void> open() override;
  Result<std::string> read_text() override;
  // Whether the owner offers x-kde-passwordManagerHint = "secret".
  Result<bool> read_concealed() override;
  // Offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING and,
  // when concealed, x-kde-passwordManagerHint = "secret".
  Result<void> write_text(std::string_view text, bool concealed) override;
  Result<void> put_back(std::optional<std::string_view> text, bool concealed) override;

 private:
  Shell& shell_;
  std::chrono::milliseconds timeout_;
};

// The concealed marker that clipboard managers honour.
inline constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
inline constexpr const char* kHintValue = "secret";

// Text this process offers on the clipboard.
struct ClipboardOffer {
  std::string text;
  bool concealed = false;
};

// The targets an offer is served as; the info of each is what fill_selection takes.
std::span<const GtkTargetEntry> offer_targets(bool concealed);
void fill_selection(GtkSelectionData* selection, unsigned int info, const ClipboardOffer& offer);
// Main thread: what GtkClipboard owns on the clipboard now; null once another
// program has taken it.
const ClipboardOffer* owned_clipboard_offer();

// The end of the program, main thread only. From the first call of
// stop_clipboard_takes on, the layer writes no new text; it answers false
// when it was called already. freeze_clipboard then stops every change, so
// that what is handed on stays what the process owns; thaw_clipboard undoes
// both for a program that goes on after all (its restart failed).
bool stop_clipboard_takes();
void freeze_clipboard();
void thaw_clipboard();
// Main thread: whether a write's text is on the clipboard and its put-back
// has not come yet.
bool clipboard_swap_open();

}  // namespace vokari::platform
