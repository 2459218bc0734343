#pragma once
// The paste keystroke through XTest: Control plus the key that types "v" in
// the current layout, or Shift+Insert for a terminal. Main thread only, but
// for front_app.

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
  FrontApp front_app() override;

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace vokari::platform
