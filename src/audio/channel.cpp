/*
 * Queues commands for the audio thread under one mutex and counts sent against handled. A command
 * counts as handled only when the thread next calls receive, so waiting means finished, not merely
 * dequeued.
 */
#include "audio/channel.h"

namespace vokari::audio {

bool CommandChannel::send(AudioCmd cmd) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(cmd));
    ++sent_;
  }
  ready_.notify_one();
  return true;
}

std::optional<AudioCmd> CommandChannel::receive() {
  std::unique_lock lock(mutex_);
  if (taken_) {
    taken_ = false;
    ++handled_;
    if (handled_ == sent_) idle_.notify_all();
  }
  ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  AudioCmd cmd = std::move(queue_.front());
  queue_.pop_front();
  taken_ = true;
  return cmd;
}

void CommandChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void CommandChannel::wait_idle() {
  std::unique_lock lock(mutex_);
  // Fixed at call time: commands sent while waiting do not lengthen the wait.
  const uint64_t target = sent_;
  idle_.wait(lock, [&] { return handled_ >= target; });
}

}  // namespace vokari::audio
