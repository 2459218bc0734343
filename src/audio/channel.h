#pragma once
// The audio thread's command queue: unbounded, first in first out. Closing it
// lets the thread finish what was sent and end.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "audio/recorder.h"

namespace vokari::audio {

class CommandChannel {
 public:
  // false once the channel is closed (the command is dropped).
  bool send(AudioCmd cmd);
  // The next command; none once the channel is closed and empty. The previous
  // command counts as handled when the next one is asked for.
  std::optional<AudioCmd> receive();
  void close();
  // Waits until the start-up and every command sent so far have been handled.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<AudioCmd> queue_;
  // The thread's start-up counts as the first command, so waiting also covers
  // the first device resolution.
  uint64_t sent_ = 1;
  uint64_t handled_ = 0;
  bool taken_ = true;  // a command is being handled
  bool closed_ = false;
};

}  // namespace vokari::audio
