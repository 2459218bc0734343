#pragma once
// A value that is reached only under its own lock.

#include <mutex>
#include <utility>

namespace vokari {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }

  // A copy taken under the lock.
  T get() {
    std::lock_guard g(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard g(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace vokari
