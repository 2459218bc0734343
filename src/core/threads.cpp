/*
 * Counts the spawned threads that are still running, under one shared mutex. spawn raises the
 * count before its thread starts. Each thread lowers the count after its body and wakes the
 * waiters at zero, which is what wait_idle waits for.
 */
#include "core/threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vokari::threads {

namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& quiet() {
  static std::condition_variable cv;
  return cv;
}
int& live() {
  static int n = 0;
  return n;
}

}  // namespace

void spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mutex());
    ++live();
  }
  try {
    std::thread([body = std::move(body)] {
      body();
      std::lock_guard lock(mutex());
      if (--live() == 0) quiet().notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::terminate();
  }
}

bool wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex());
  return quiet().wait_for(lock, timeout, [] { return live() == 0; });
}

}  // namespace vokari::threads
