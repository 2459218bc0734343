#pragma once

#include <string_view>
#include <utility>

namespace vokari::fd {

// Writes all of `data`, going on after interrupted and partial writes;
// false (with errno set) when a write fails.
bool write_all(int fd, std::string_view data);

// A descriptor closed when this goes; -1 for none.
class Owned {
 public:
  explicit Owned(int fd = -1) : fd_(fd) {}
  Owned(Owned&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Owned() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

}  // namespace vokari::fd
