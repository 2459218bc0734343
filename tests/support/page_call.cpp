/*
 * Dispatches a command through invoke_handler on the fake main thread, then waits for the first
 * answer, but only when the handler took the call.
 */
#include "support/page_call.h"

#include <utility>

#include "commands/commands.h"

namespace vokari::test {

CallResult call_command(TestApp& t, const std::string& command, json args) {
  CallResult r;
  r.reply = std::make_shared<FakeReply>();
  platform::Invocation inv{command, std::move(args), "main", r.reply};
  t.on_main([&] { r.handled = run::invoke_handler(t.app, std::move(inv)); });
  if (r.handled) r.answer = r.reply->wait();
  return r;
}

}  // namespace vokari::test
