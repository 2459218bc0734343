#pragma once
// The paste keystroke through XTest: Control plus the key that types "v" in
// the current layout, or Shift+Insert for a terminal. Main thread only, but
// for paste_route.

#include <memory>

#include "platform/input.h"

namespace vokari::platform {

class XTestKeySynthFactory : public KeySynthFactory {
 public:
  // Uses a connection of its own to $DISPLAY, opened at the first create().
  XTestKeySynthFactory() = default;
  ~XTestKeySynthFactory() override;
  XTestKeySynthFactory(const XTestKeySynthFactory&) = delete;
  XTestKeySynthFactory& operator=(const XTestKeySynthFactory&) = delete;

  Result<std::unique_ptr<KeySynth>> create() override;
  PasteRoute paste_route() override;

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace vokari::platform
