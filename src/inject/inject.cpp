#include "inject/inject.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

Result<void> press_and_release(platform::KeySynth& synth, platform::PasteRoute route) {
  if (route != platform::PasteRoute::Shortcut) return synth.click_shift_insert();
  if (auto r = synth.press_paste_modifier(); !r) return r;
  if (auto r = synth.click_char(U'v'); !r) return r;
  return synth.release_paste_modifier();
}

// Who has the keystroke: the main thread once it begins, or the paste once it
// has given up waiting. Whichever comes first decides.
enum class Turn { Waiting, Pressing, GivenUp };

struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  Turn turn = Turn::Waiting;
  std::optional<Answer> answer;
  bool closed = false;  // the closure was dropped without running

  bool settled() const { return answer.has_value() || closed; }
};

// Held by the posted closure: when its last copy goes, the channel closes.
struct Closer {
  explicit Closer(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  std::shared_ptr<Channel> channel;
  ~Closer() {
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
    channel->changed.notify_all();
  }
};

Result<void> run_keystroke(App& app, platform::PasteRoute route) {
  auto channel = std::make_shared<Channel>();
  auto closer = std::make_shared<Closer>(channel);
  auto posted = app.shell().run_on_main([&app, route, closer] {
    Channel& ch = *closer->channel;
    {
      std::lock_guard lock(ch.mutex);
      // A late keystroke would paste the restored clipboard into whatever
      // has the focus by now.
      if (ch.turn == Turn::GivenUp) return;
      ch.turn = Turn::Pressing;
    }
    auto r = send_paste(app, route);
    std::lock_guard lock(ch.mutex);
    ch.answer = r ? Answer{} : Answer{r.error().message()};
    ch.changed.notify_all();
  });
  closer.reset();
  if (!posted) return fail("kunne ikke køre paste på hovedtråden: " + posted.error().message());

  std::unique_lock lock(channel->mutex);
  auto settled = [&] { return channel->settled(); };
  if (!channel->changed.wait_for(lock, kAnswerTimeout, settled) &&
      channel->turn == Turn::Pressing) {
    // The keys are going out right now: restoring before the last of them
    // has been sent would paste the old clipboard (perhaps a password), so
    // their answer decides, however long the main thread is held.
    channel->changed.wait(lock, settled);
  }
  if (!channel->answer) {
    channel->turn = Turn::GivenUp;
    return fail("paste timeout");
  }
  if (*channel->answer) return fail("paste fejlede: " + **channel->answer);
  return {};
}

// Puts back what the clipboard held, unless someone has copied meanwhile. A
// password stays marked, so that clipboard managers keep it out of their
// history.
void restore(platform::Clipboard& clipboard, const std::optional<platform::SavedText>& saved) {
  if (!clipboard.open()) return;
  if (saved) {
    (void)clipboard.put_back(saved->text, saved->concealed);
  } else {
    (void)clipboard.put_back(std::nullopt, false);
  }
}

}  // namespace

Result<void> inject_text(App& app, std::string_view text) {
  std::lock_guard lock(INJECT_LOCK);
  platform::Platform& platform = app.platform();
  // Decided once: the text goes where the keys it is pasted with take it from.
  const platform::PasteRoute route = platform.key_synth().paste_route();
  platform::Clipboard& clipboard = route == platform::PasteRoute::PrimarySelection
                                       ? platform.primary_selection()
                                       : platform.clipboard();

  if (auto r = clipboard.open(); !r) return r;
  // What could not be read could not be put back: the clipboard stays as it is.
  Result<std::optional<platform::SavedText>> saved = clipboard.save();
  if (!saved) return fail(saved.error());

  Result<void> result = clipboard.write_text(text, true);
  if (result) {
    bool matched = false;
    for (int i = 0; i < kReadBacks && !matched; ++i) {
      auto back = clipboard.read_text();
      matched = back && *back == text;
      if (!matched) std::this_thread::sleep_for(kReadBackPause);
    }
    if (!matched) std::this_thread::sleep_for(kAfterReadBacks);

    result = run_keystroke(app, route);
    if (result) std::this_thread::sleep_for(kBeforeRestore);
  }

  restore(clipboard, *saved);
  return result;
}

Result<void> send_paste(App& app, platform::PasteRoute route) {
  auto synth = app.platform().key_synth().create();
  if (!synth) return fail("kunne ikke initialisere tastatur: " + synth.error().message());
  // Dropping the synthesiser releases a key it still holds.
  return press_and_release(**synth, route);
}

}  // namespace vokari::inject
