#include "inject/inject.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/app.h"

namespace vokari::inject {

std::mutex INJECT_LOCK;

namespace {

constexpr int kReadBacks = 25;
constexpr auto kReadBackPause = std::chrono::milliseconds(10);
constexpr auto kAfterReadBacks = std::chrono::milliseconds(60);
constexpr auto kAnswerTimeout = std::chrono::seconds(3);
constexpr auto kBeforeRestore = std::chrono::milliseconds(600);
// An application busy when the keys come asks for the text late; one that
// has not asked by then never will.
constexpr auto kReaderWait = std::chrono::milliseconds(3500);
constexpr auto kReaderPoll = std::chrono::milliseconds(10);

Result<void> press_and_release(platform::KeySynth& synth, platform::PasteRoute route) {
  if (route != platform::PasteRoute::Shortcut) return synth.click_shift_insert();
  if (auto r = synth.press_paste_modifier(); !r) return r;
  if (auto r = synth.click_char(U'v'); !r) return r;
  return synth.release_paste_modifier();
}

// One selection's part in a paste: what it held, to be put back.
class Swap {
 public:
  explicit Swap(platform::Clipboard& selection) : selection_(selection) {}

  // Saves what the selection holds and puts `text` there, marked concealed.
  // What could not be read could not be put back: then nothing is written.
  Result<void> hold(std::string_view text) {
    if (auto r = selection_.open(); !r) return r;
    Result<std::optional<platform::SavedText>> saved = selection_.save();
    if (!saved) return fail(saved.error());
    saved_ = std::move(*saved);
    if (auto r = selection_.write_text(text, true); !r) return r;
    bool matched = false;
    for (int i = 0; i < kReadBacks && !matched; ++i) {
      auto back = selection_.read_text();
      matched = back && *back == text;
      if (!matched) std::this_thread::sleep_for(kReadBackPause);
    }
    if (!matched) std::this_thread::sleep_for(kAfterReadBacks);
    return {};
  }

  platform::Clipboard& selection() { return selection_; }

  // Puts back what the selection held, unless someone has copied meanwhile.
  // A password stays marked, so that clipboard managers keep it out of their
  // history.
  void restore() {
    if (!saved_ || !selection_.open()) return;
    const std::optional<platform::SavedText>& saved = *saved_;
    if (saved) {
      (void)selection_.put_back(saved->text, saved->concealed);
    } else {
      (void)selection_.put_back(std::nullopt, false);
    }
  }

 private:
  platform::Clipboard& selection_;
  std::optional<std::optional<platform::SavedText>> saved_;
};

// The keystroke's answer: the keys went, or their error, or none went
// because the window in front pastes a selection the text is not on yet.
struct Answer {
  enum class Kind { Pressed, Failed, NeedsPrimary } kind = Kind::Pressed;
  std::string error;
};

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

// Presses the keys of the window that has the keyboard as they go, for the
// selections in `held`: the clipboard, and the primary selection once the
// text is on it too. Answers false, pressing nothing, when that window pastes
// the primary selection and the text is not on it yet.
Result<bool> run_keystroke(App& app, const std::vector<Swap*>& held, bool primary_held) {
  auto channel = std::make_shared<Channel>();
  auto closer = std::make_shared<Closer>(channel);
  auto posted = app.shell().run_on_main([&app, held, primary_held, closer] {
    Channel& ch = *closer->channel;
    {
      std::lock_guard lock(ch.mutex);
      // A late keystroke would paste the restored clipboard into whatever
      // has the focus by now.
      if (ch.turn == Turn::GivenUp) return;
      ch.turn = Turn::Pressing;
    }
    // Decided now: the window in front may have changed while the text was
    // being put in place.
    const platform::FrontApp front = app.platform().key_synth().front_app();
    Answer answer;
    if (front.route == platform::PasteRoute::PrimarySelection && !primary_held) {
      answer.kind = Answer::Kind::NeedsPrimary;
    } else {
      for (Swap* swap : held) swap->selection().watch_reader(front);
      if (auto r = send_paste(app, front.route); !r) {
        answer = {Answer::Kind::Failed, r.error().message()};
      }
    }
    std::lock_guard lock(ch.mutex);
    ch.answer = std::move(answer);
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
  switch (channel->answer->kind) {
    case Answer::Kind::Failed:
      return fail("paste fejlede: " + channel->answer->error);
    case Answer::Kind::NeedsPrimary:
      return false;
    case Answer::Kind::Pressed:
      break;
  }
  return true;
}

// Keeps the text in place until the application that got the keys has
// taken it, or for kReaderWait if it never asks; never less than
// kBeforeRestore.
void wait_for_reader(const std::vector<Swap*>& held) {
  const auto pressed = std::chrono::steady_clock::now();
  const auto served = [&] {
    return std::ranges::any_of(held, [](Swap* swap) { return swap->selection().reader_served(); });
  };
  while (!served() && std::chrono::steady_clock::now() < pressed + kReaderWait) {
    std::this_thread::sleep_for(kReaderPoll);
  }
  std::this_thread::sleep_until(pressed + kBeforeRestore);
}

}  // namespace

Result<void> inject_text(App& app, std::string_view text) {
  std::lock_guard lock(INJECT_LOCK);
  platform::Platform& platform = app.platform();
  Swap clipboard(platform.clipboard());
  std::optional<Swap> primary;
  const auto hold_primary = [&] {
    primary.emplace(platform.primary_selection());
    return primary->hold(text);
  };
  Result<void> result;
  // A terminal in front now most likely has the keys: its primary selection
  // is put in place first, so that a clipboard manager that watches both sees
  // that change first and reads it at once, not in the moment of the restore.
  if (platform.key_synth().front_app().route == platform::PasteRoute::PrimarySelection) {
    result = hold_primary();
  }
  if (result) result = clipboard.hold(text);

  while (result) {
    std::vector<Swap*> held{&clipboard};
    if (primary) held.push_back(&*primary);
    Result<bool> pressed = run_keystroke(app, held, primary.has_value());
    if (!pressed) {
      result = fail(pressed.error());
    } else if (*pressed) {
      wait_for_reader(held);
      break;
    } else {
      // A terminal came to the front meanwhile: the text goes there too.
      result = hold_primary();
    }
  }

  if (primary) primary->restore();
  clipboard.restore();
  return result;
}

Result<void> send_paste(App& app, platform::PasteRoute route) {
  auto synth = app.platform().key_synth().create();
  if (!synth) return fail("kunne ikke initialisere tastatur: " + synth.error().message());
  // Dropping the synthesiser releases a key it still holds.
  return press_and_release(**synth, route);
}

}  // namespace vokari::inject
