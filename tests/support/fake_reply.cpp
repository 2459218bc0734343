/*
 * Records the answers a page call gets. resolve and reject both go through record, which keeps
 * only the first answer but counts them all, and every reader takes the same mutex.
 */
#include "support/fake_reply.h"

namespace vokari::test {

void FakeReply::resolve(std::string_view value_json) { record(true, value_json); }
void FakeReply::reject(std::string_view error_json) { record(false, error_json); }

void FakeReply::record(bool ok, std::string_view json) {
  std::lock_guard lock(mutex_);
  if (!first_) first_ = Answer{ok, std::string(json)};
  ++count_;
  answered_.notify_all();
}

std::optional<FakeReply::Answer> FakeReply::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Gives up after timeout, and first_ is then still empty.
  answered_.wait_for(lock, timeout, [this] { return first_.has_value(); });
  return first_;
}

std::optional<FakeReply::Answer> FakeReply::answer() {
  std::lock_guard lock(mutex_);
  return first_;
}

int FakeReply::answers() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace vokari::test
