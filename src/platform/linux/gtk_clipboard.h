#pragma once
// The CLIPBOARD selection through GTK. GTK lives on the main thread, so every
// step runs there and the calling thread waits for it with a time-out of its
// own (an owner that never answers would otherwise hold a read for 31 s).

#include <chrono>
#include <span>
#include <string>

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
  Result<void> clear() override;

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

}  // namespace vokari::platform
