#include "inject/inject.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "state/app.h"

namespace vokari::inject {

std::mutex INJECT_LOCK;

namespace {

constexpr int kReadBacks = 25;
constexpr auto kReadBackPause = std::chrono::milliseconds(10);
constexpr auto kAfterReadBacks = std::chrono::milliseconds(60);
constexpr auto kAnswerTimeout = std::chrono::seconds(3);
constexpr auto kBeforeRestore = std::chrono::milliseconds(600);

// The keystroke's answer: none for success, else the error text.
using Answer = std::optional<std::string>;

Result<void> press_and_release(platform::KeySynth& synth) {
  if (auto r = synth.press_paste_modifier(); !r) return r;
  if (auto r = synth.click_char(U'v'); !r) return r;
  return synth.release_paste_modifier();
}

Result<void> run_keystroke(App& app) {
  // Used once: a closure dropped without running closes the channel.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> reply = answer->get_future();
  auto posted = app.shell().run_on_main([&app, answer] {
    auto r = send_paste(app);
    try {
      answer->set_value(r ? Answer{} : Answer{r.error().message()});
    } catch (const std::future_error&) {
    }
  });
  if (!posted) return fail("kunne ikke køre paste på hovedtråden: " + posted.error().message());

  if (reply.wait_for(kAnswerTimeout) != std::future_status::ready) return fail("paste timeout");
  Answer text;
  try {
    text = reply.get();
  } catch (const std::future_error&) {
    return fail("paste timeout");
  }
  if (text) return fail("paste fejlede: " + *text);
  return {};
}

// Puts back what the clipboard held, unless someone has copied meanwhile.
void restore(platform::Clipboard& clipboard, std::string_view pasted,
             const std::optional<std::string>& saved) {
  if (!clipboard.open()) return;
  auto now = clipboard.read_text();
  if (!now || *now != pasted) return;
  if (saved) {
    (void)clipboard.write_text(*saved, false);
  } else {
    (void)clipboard.clear();
  }
}

}  // namespace

Result<void> inject_text(App& app, std::string_view text) {
  std::lock_guard lock(INJECT_LOCK);
  platform::Clipboard& clipboard = app.platform().clipboard();

  if (auto r = clipboard.open(); !r) return r;
  std::optional<std::string> saved;
  if (auto r = clipboard.read_text()) saved = std::move(*r);

  Result<void> result = clipboard.write_text(text, true);
  if (result) {
    bool matched = false;
    for (int i = 0; i < kReadBacks && !matched; ++i) {
      auto back = clipboard.read_text();
      matched = back && *back == text;
      if (!matched) std::this_thread::sleep_for(kReadBackPause);
    }
    if (!matched) std::this_thread::sleep_for(kAfterReadBacks);

    result = run_keystroke(app);
    if (result) std::this_thread::sleep_for(kBeforeRestore);
  }

  restore(clipboard, text, saved);
  return result;
}

Result<void> send_paste(App& app) {
  auto synth = app.platform().key_synth().create();
  if (!synth) return fail("kunne ikke initialisere tastatur: " + synth.error().message());
  // Dropping the synthesiser releases a key it still holds.
  return press_and_release(**synth);
}

}  // namespace vokari::inject
