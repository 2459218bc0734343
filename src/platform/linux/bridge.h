#pragma once
// The page side of the command bridge, apart from WebKit: what a page's
// message holds, the answer envelope, exactly-once replies and the
// capability check of the shell's own operations.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/app_config.h"
#include "platform/shell.h"

namespace vokari::platform {

// Shell operations of pages carry this prefix ("plugin:dialog|open").
inline constexpr std::string_view kShellOpPrefix = "plugin:";

struct PageCall {
  std::string command;
  json args;  // always an object
};

// The message a page posts: {"cmd": "<name>", "args": {...}}. A missing or
// non-object args counts as {}.
Result<PageCall> parse_page_call(std::string_view message_json);

// The text a page's promise resolves with: {"ok": <value>} or {"err": <value>}.
std::string ok_envelope(std::string_view value_json);
std::string err_envelope(std::string_view error_json);

// "Command {} not found", as a JSON string.
std::string not_found_error(std::string_view command);

// A reply that hands its envelope to `sink` exactly once; later answers are
// dropped, and a reply destroyed unanswered sends an error so that the page's
// promise does not hang.
class EnvelopeReply : public Reply {
 public:
  using Sink = std::function<void(std::string envelope)>;
  EnvelopeReply(std::string command, Sink sink);
  ~EnvelopeReply() override;
  EnvelopeReply(const EnvelopeReply&) = delete;
  EnvelopeReply& operator=(const EnvelopeReply&) = delete;

  void resolve(std::string_view value_json) override;
  void reject(std::string_view error_json) override;

 private:
  void deliver(std::string envelope);
  std::string command_;
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// Whether the window's capabilities grant the shell operation; the error
// names the missing permission. Pages that are not the program's own
// (`local` false) are granted nothing.
Result<void> check_shell_permission(const AppConfig& config, std::string_view label,
                                    std::string_view shell_op, bool local);

}  // namespace vokari::platform
