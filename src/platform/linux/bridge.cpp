/*
 * Turns a page's JSON message into a command and its arguments, wraps answers in {"ok":…} or
 * {"err":…} envelopes, and checks shell operations against the window's capabilities.
 * EnvelopeReply funnels resolve, reject and its destructor through deliver, where an atomic flag
 * lets only the first answer reach the sink.
 */
#include "platform/linux/bridge.h"

#include <algorithm>
#include <utility>

namespace vokari::platform {

namespace {

// The permission a shell operation needs: the name without its prefix
// ("plugin:window|start_dragging" -> "window|start_dragging").
std::string permission_for(std::string_view shell_op) {
  if (shell_op.starts_with(kShellOpPrefix)) shell_op.remove_prefix(kShellOpPrefix.size());
  return std::string(shell_op);
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view message_json) {
  // Parses without throwing: malformed text yields a discarded value, which is checked next.
  json message = json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return fail("the page's message is not an object");
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return fail("the page's message names no command");
  }
  PageCall call{cmd->get<std::string>(), json::object()};
  auto args = message.find("args");
  if (args != message.end() && args->is_object()) call.args = std::move(*args);
  return call;
}

std::string ok_envelope(std::string_view value_json) {
  // An empty value becomes null, keeping the envelope valid JSON: ok_envelope("") gives
  // {"ok":null}.
  return "{\"ok\":" + std::string(value_json.empty() ? "null" : value_json) + "}";
}

std::string err_envelope(std::string_view error_json) {
  return "{\"err\":" + std::string(error_json.empty() ? "null" : error_json) + "}";
}

std::string not_found_error(std::string_view command) {
  return dump(json("Command " + std::string(command) + " not found"));
}

EnvelopeReply::EnvelopeReply(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

EnvelopeReply::~EnvelopeReply() {
  if (!answered_.load()) {
    deliver(err_envelope(dump(json("Command " + command_ + " ended without an answer"))));
  }
}

void EnvelopeReply::resolve(std::string_view value_json) { deliver(ok_envelope(value_json)); }

void EnvelopeReply::reject(std::string_view error_json) { deliver(err_envelope(error_json)); }

void EnvelopeReply::deliver(std::string envelope) {
  // exchange sets the flag and returns its old value in one atomic step, so of two racing answers
  // only the first reaches the sink; the destructor's error goes through here too.
  if (answered_.exchange(true)) return;
  sink_(std::move(envelope));
}

Result<void> check_shell_permission(const AppConfig& config, std::string_view label,
                                    std::string_view shell_op, bool local) {
  std::string permission = permission_for(shell_op);
  if (local) {
    for (const Capability& cap : config.capabilities) {
      bool for_window = std::ranges::find(cap.windows, label) != cap.windows.end();
      // Both must hold within one capability: a window listed in one capability and the permission
      // in another does not grant.
      if (for_window && std::ranges::find(cap.permissions, permission) != cap.permissions.end()) {
        return {};
      }
    }
  }
  return fail(std::string(shell_op) + " not allowed for window `" + std::string(label) +
              "`: missing permission `" + permission + "`");
}

}  // namespace vokari::platform
