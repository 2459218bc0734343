#pragma once
// Everything the operating system provides, behind narrow interfaces.

#include <chrono>

#include "platform/audio.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "platform/updater.h"

namespace vokari::platform {

// How the long-lived background threads wait; tests hand out the time.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Shell& shell() = 0;
  virtual AudioHost& audio() = 0;
  virtual SoundOutput& sound() = 0;
  virtual KeyMonitor& keys() = 0;
  virtual Clipboard& clipboard() = 0;
  // The selection that terminals paste with Shift+Insert.
  virtual Clipboard& primary_selection() = 0;
  virtual KeySynthFactory& key_synth() = 0;
  virtual Opener& opener() = 0;
  virtual LoginItem& login_item() = 0;
  virtual MenuEntry& menu_entry() = 0;
  virtual UpdaterService& updater() = 0;
  virtual Sleeper& sleeper() = 0;
};

}  // namespace vokari::platform
