#pragma once
// The CLIPBOARD selection through GTK. GTK lives on the main thread, so every
// step runs there and the calling thread waits for it with a time-out of its
// own (an owner that never answers would otherwise hold a read for 31 s).

#include <chrono>

#include "platform/input.h"
#include "platform/shell.h"

namespace vokari::platform {

class GtkClipboard : public Clipboard {
 public:
  explicit GtkClipboard(Shell& shell,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  Result<void> open() override;
  Result<std::string> read_text() override;
  // Offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING and,
  // when concealed, x-kde-passwordManagerHint = "secret".
  Result<void> write_text(std::string_view text, bool concealed) override;
  Result<void> clear() override;

 private:
  Shell& shell_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vokari::platform
