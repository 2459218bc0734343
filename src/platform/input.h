#pragma once
// Global key monitor, clipboard and keystroke synthesis.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vokari::platform {

class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
  // Whether the system lets this process watch keys and synthesise them;
  // with `prompt` the system may ask the user.
  virtual bool accessibility_trusted(bool prompt) = 0;
  // Main thread only. From now on `handler` runs on the main thread for every
  // press and release of any key, anywhere on the desktop, with its key code.
  // `untappable`, asked on any thread at each press, names the keys whose
  // press and release must never read as a lone tap of that key to the
  // application in front (a lone Alt opens a menu bar): while one is held,
  // that application sees one more key go down and up, a key that types
  // nothing and no shortcut names.
  virtual Result<void> install(std::function<void(uint32_t keycode, bool pressed)> handler,
                               std::function<bool(uint32_t keycode)> untappable) = 0;
  // Whether the desktop session is Wayland, where this program runs under
  // XWayland: the key is heard, and a paste lands, only while an X11
  // application has the focus.
  virtual bool wayland_session() { return false; }
};

// How the application in front takes a paste.
enum class PasteRoute {
  // The paste shortcut (Control+V here), from the clipboard.
  Shortcut,
  // Shift+Insert, from the primary selection: terminals, which pass the
  // shortcut on to the program in them as a control character. Their own
  // dialogs carry their window class, and a GTK text field there pastes the
  // clipboard with Shift+Insert: the text goes on both.
  PrimarySelection,
  // Shift+Insert, from the clipboard: the terminals whose Shift+Insert
  // pastes the clipboard (Konsole's; it pastes the primary selection with
  // Control+Shift+Insert), as do the Qt text fields of their dialogs.
  ClipboardByInsert,
};

// The application that has the keyboard.
struct FrontApp {
  PasteRoute route = PasteRoute::Shortcut;
  // Its windows, by which its requests for a selection are told: on X11 the
  // windows of one client share the bits of their ids outside the server's
  // resource-id mask. No window is its while `client_mask` is 0, as when
  // no window has the keyboard.
  std::uint32_t client_mask = 0;
  std::uint32_t client_base = 0;

  bool known() const { return client_mask != 0; }
  bool made(std::uint32_t window) const {
    return known() && (window & client_mask) == client_base;
  }
};

// What a clipboard held before a paste, to be put back after it.
struct SavedText {
  std::string text;
  bool concealed = false;  // marked for clipboard managers not to record
};

// The system clipboard, or another selection a paste goes through. Each call
// may be made from any thread except the main thread, and carries its own
// time-out.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> open() = 0;
  // Fails when the clipboard holds no plain text.
  virtual Result<std::string> read_text() = 0;
  // The plain text and its concealed marker; none when the clipboard holds
  // no plain text or its owner does not answer. Fails when the clipboard
  // could not be asked at all: what it holds then could not be put back.
  virtual Result<std::optional<SavedText>> save() = 0;
  // Replaces the clipboard's content for a while, until put_back; `concealed`
  // marks it for clipboard managers not to record. Refused once the program
  // has begun to hand its clipboard on as it ends.
  virtual Result<void> write_text(std::string_view text, bool concealed) = 0;
  // Ends the last write_text in one step: puts `text` in its place, or with
  // none empties the clipboard. Refused, the clipboard left alone, when
  // anyone has copied since that write, or when there is none to end.
  virtual Result<void> put_back(std::optional<std::string_view> text, bool concealed) = 0;

  // Main thread, as the paste keys go to `reader`: from now on notes when it
  // takes the text of the last write_text, telling its requests from those
  // of other programs (a clipboard manager's).
  virtual void watch_reader(const FrontApp& reader) = 0;
  // Any thread: whether the application watched has taken that text, its
  // transfer done; true at once when the application could not be told.
  virtual bool reader_served() = 0;
};

// Keyboard-event synthesis; keys still held are released when destroyed.
// Main thread only.
class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // The modifier of the paste shortcut (Control here).
  virtual Result<void> press_paste_modifier() = 0;
  virtual Result<void> release_paste_modifier() = 0;
  // Presses and releases the key that types `c` in the current layout.
  virtual Result<void> click_char(char32_t c) = 0;
  // Shift+Insert: a terminal's paste.
  virtual Result<void> click_shift_insert() = 0;
};

class KeySynthFactory {
 public:
  virtual ~KeySynthFactory() = default;
  virtual Result<std::unique_ptr<KeySynth>> create() = 0;
  // Any thread: the application that has the keyboard now.
  virtual FrontApp front_app() { return {}; }
};

// Opens a URL or a settings pane with the desktop's opener, without a shell
// and without waiting for it.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open(std::string_view target) = 0;
  // The desktop's sound settings, where one is installed.
  virtual Result<void> open_sound_settings() = 0;
  // The desktop's accessibility settings, where one is installed.
  virtual Result<void> open_accessibility_settings() {
    return fail("no accessibility settings to open");
  }
};

// Start at login.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<void> set_enabled(bool enabled) = 0;
};

// The program's entry in the desktop's application menu, from which the user
// starts it again.
class MenuEntry {
 public:
  virtual ~MenuEntry() = default;
  // Makes the entry, or brings it up to date; changes nothing where it is.
  virtual Result<void> install() = 0;
};

}  // namespace vokari::platform
