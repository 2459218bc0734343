#pragma once
// The global key monitor over XInput2 raw key events, on an X connection of
// its own read by a thread of its own. That thread also makes the extra key
// event for an untappable key, at once: the user may let go a moment later.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/input.h"
#include "platform/shell.h"

namespace vokari::platform {

class X11KeyMonitor : public KeyMonitor {
 public:
  // Hands a piece of work to the main thread.
  using Dispatch = std::function<void(std::function<void()>)>;

  // `takes_presses`, asked on the main thread for each press, keeps the
  // presses from the handler while it says no; releases always reach it,
  // so that a key held down when it began saying no is let go.
  explicit X11KeyMonitor(Dispatch dispatch, std::function<bool()> takes_presses = {});
  // Dispatches through the shell's run_on_main.
  explicit X11KeyMonitor(Shell& shell, std::function<bool()> takes_presses = {});
  ~X11KeyMonitor() override;
  X11KeyMonitor(const X11KeyMonitor&) = delete;
  X11KeyMonitor& operator=(const X11KeyMonitor&) = delete;

  // X needs no permission: trusted means the display accepts XInput 2.2.
  bool accessibility_trusted(bool prompt) override;
  Result<void> install(std::function<void(uint32_t keycode, bool pressed)> handler,
                       std::function<bool(uint32_t keycode)> untappable) override;
  bool wayland_session() override { return wayland_; }

 private:
  void read_loop(std::function<void(uint32_t, bool)> handler,
                 std::function<bool(uint32_t)> untappable);

  Dispatch dispatch_;
  std::function<bool()> takes_presses_;
  const bool wayland_;  // read once: the session does not change
  void* display_ = nullptr;  // Display*, owned by the reader thread once it runs
  int xi_opcode_ = 0;
  bool xtest_ = false;
  int xkb_event_ = -1;  // the type of XKB's events, once its map changes are selected
  // A key code with no keysym in the current map, 0 when there is none.
  // The reader's own once it runs.
  unsigned spare_keycode_ = 0;
  int wake_fd_ = -1;  // eventfd that ends the reader
  std::thread reader_;
};

}  // namespace vokari::platform
