#pragma once
// The CLIPBOARD and PRIMARY selections through GTK. GTK lives on the main
// thread, so every step runs there and the calling thread waits for it with
// a time-out of its own, twice over: for the main thread to take the step up
// (a step it gave up on never runs later), and then for a read, for the
// owner to answer (one that never does would otherwise hold it for 31 s).
// The layer serves its text from a window of its own and takes a selection
// at server times it knows, so that a put-back at the time of its write is
// refused by the server itself when anyone has copied since. It sees who asks
// for its text: the application a paste's keys went to is told from a
// clipboard manager by the requestor window's client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/input.h"
#include "platform/shell.h"

typedef struct _GtkSelectionData GtkSelectionData;
typedef struct _GtkTargetEntry GtkTargetEntry;

namespace vokari::platform {

enum class XSelection { Clipboard, Primary };

class GtkClipboard : public Clipboard {
 public:
  explicit GtkClipboard(Shell& shell,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000),
                        XSelection selection = XSelection::Clipboard);

  // The selection is there as long as the display is: nothing to wait for.
  Result<void> open() override;
  Result<std::string> read_text() override;
  // The concealed marker: the owner offers x-kde-passwordManagerHint = "secret".
  Result<std::optional<SavedText>> save() override;
  // Offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING and,
  // when concealed, x-kde-passwordManagerHint = "secret".
  Result<void> write_text(std::string_view text, bool concealed) override;
  // Runs when the main thread gets to it, even after its caller gave up
  // waiting: what it puts back is right whenever it comes.
  Result<void> put_back(std::optional<std::string_view> text, bool concealed) override;
  // The reader's requests are those whose requestor window is its client's.
  void watch_reader(const FrontApp& reader) override;
  bool reader_served() override;

 private:
  Result<std::optional<std::string>> read_plain(bool unanswered_is_none);

  Shell& shell_;
  std::chrono::milliseconds timeout_;
  XSelection selection_;
};

// The concealed marker that clipboard managers honour.
inline constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
inline constexpr const char* kHintValue = "secret";

// Text this process offers on a selection.
struct ClipboardOffer {
  std::string text;
  bool concealed = false;
};

// The targets an offer is served as; the info of each is what fill_selection takes.
std::span<const GtkTargetEntry> offer_targets(bool concealed);
void fill_selection(GtkSelectionData* selection, unsigned int info, const ClipboardOffer& offer);
// Main thread: what GtkClipboard owns on a selection now; null once another
// program has taken it.
const ClipboardOffer* owned_offer(XSelection selection);
// Main thread: the X server's time now.
std::uint32_t server_time_now();

// The end of the program, main thread only. From the first call of
// stop_clipboard_takes on, the layer writes no new text; it answers false
// when it was called already. freeze_clipboard then stops every change, so
// that what is handed on stays what the process owns; thaw_clipboard undoes
// both for a program that goes on after all (its restart failed).
bool stop_clipboard_takes();
void freeze_clipboard();
void thaw_clipboard();
// Main thread: whether a write's text is on a selection and its put-back
// has not come yet.
bool clipboard_swap_open();

}  // namespace vokari::platform
