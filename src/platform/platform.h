#pragma once
// Everything the operating system provides, behind narrow interfaces.

#include "platform/audio.h"
#include "platform/input.h"
#include "platform/shell.h"

namespace vokari::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Shell& shell() = 0;
  virtual AudioHost& audio() = 0;
  virtual SoundOutput& sound() = 0;
  virtual KeyMonitor& keys() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual KeySynthFactory& key_synth() = 0;
  virtual Opener& opener() = 0;
  virtual LoginItem& login_item() = 0;
};

}  // namespace vokari::platform
