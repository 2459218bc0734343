#pragma once
// A page call's answer channel that records what the program answered.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/shell.h"

namespace vokari::test {

class FakeReply : public platform::Reply {
 public:
  struct Answer {
    bool ok = false;
    std::string json;  // the serialised result or error, as sent
    ordered_json value() const { return ordered_json::parse(json); }
  };

  void resolve(std::string_view value_json) override;
  void reject(std::string_view error_json) override;

  // The first answer, waiting for it up to `timeout`; none when none came.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The first answer if there is one yet.
  std::optional<Answer> answer();
  // How many times resolve or reject were called (a page call gets one).
  int answers();

 private:
  void record(bool ok, std::string_view json);
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Answer> first_;
  int count_ = 0;
};

}  // namespace vokari::test
