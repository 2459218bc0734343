#pragma once
// Work handed to the GLib main loop in the order it was posted. Posting never
// runs the work at once, not even on the main thread, and never waits.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.h"

typedef struct _GSource GSource;

namespace vokari::platform {

class MainQueue {
 public:
  // The calling thread becomes the main thread.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> work);
  // Runs `work` at once when called on the main thread, otherwise posts it.
  void run_or_post(std::function<void()> work);
  bool on_main() const { return std::this_thread::get_id() == main_; }

  // Runs `work` on the main thread and returns its result: directly when
  // already there, otherwise waiting at most `timeout` for the main thread.
  template <class T>
  Result<T> call(std::function<Result<T>()> work,
                 std::chrono::milliseconds timeout = std::chrono::seconds(1)) {
    return call_through(&MainQueue::post, std::move(work), timeout);
  }

  // The same, from a main-loop source of its own instead of the queue: for
  // work that runs the main loop itself, while which what is queued must
  // still run (a source is not dispatched again while it dispatches).
  template <class T>
  Result<T> call_beside(std::function<Result<T>()> work, std::chrono::milliseconds timeout) {
    return call_through(&MainQueue::post_beside, std::move(work), timeout);
  }

 private:
  void post_beside(std::function<void()> work);
  template <class T>
  Result<T> call_through(void (MainQueue::*submit)(std::function<void()>),
                         std::function<Result<T>()> work,
                         std::chrono::milliseconds timeout) {
    if (on_main()) return work();
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> result;
    };
    auto slot = std::make_shared<Slot>();
    auto run = [slot, work = std::move(work)] {
      Result<T> r = work();
      std::lock_guard lock(slot->mutex);
      slot->result.emplace(std::move(r));
      slot->done.notify_all();
    };
    (this->*submit)(std::move(run));
    std::unique_lock lock(slot->mutex);
    if (!slot->done.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
      return fail("the main thread did not answer in time");
    }
    return std::move(*slot->result);
  }

  static int dispatch(void* self);
  std::thread::id main_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  GSource* source_ = nullptr;  // the pending dispatch, while scheduled
};

}  // namespace vokari::platform
