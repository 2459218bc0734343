// A program that owns the clipboard and then ends, as Vokari does after a
// paste has put the user's text back or after a page copied a text: the real
// shell, clipboard and keeper.
//
// usage: clipboard_owner ENDING WRITER TEXT plain|concealed
// ENDING:
//   exit       ends at once, as "Afslut" does
//   restart    re-executes itself through the shell once; the second run
//              ends at once without touching the clipboard
//   signal     runs until a signal ends it
//   late-copy  says "waiting" on standard output and ends in the instant
//              after another program has copied, before it has seen the
//              clipboard go
//   paste-in-end    ends at once; SIGUSR1, sent while the clipboard is being
//              handed on, starts a paste of "diktat" and its result is
//              written as "paste: ok" or "paste: ERROR"
//   restart-in-end  ends at once; SIGUSR1 during the hand-over asks the
//              shell for a restart (an update), written as "restart: ERROR"
//              when it returns; a run that restarted writes "restarted"
//   paste-to-end    pastes "diktat", and its keystroke is the moment the
//              program begins to end, as "Afslut" then would
//   quit-in-restart  asks the shell for a restart from another thread (an
//              update), written as "restart: ERROR" when it returns; SIGUSR1
//              during its hand-over quits, as "Afslut" would
// WRITER:
//   layer      the program's clipboard layer puts the text back, as after a
//              paste
//   gtk        another part of the process writes it straight through GTK,
//              as the web view does
//   primary    the layer puts the text back on the primary selection, as
//              after a paste into a terminal
//   both       the layer puts the text back on the clipboard and "markering:
//              TEXT" on the primary selection
// With VOKARI_TEST_OWNER_CLAIM naming a runtime folder, the program claims
// to be the one running copy there as Vokari does, and writes "shown" for a
// start it answers; "restart" then restarts from another thread, and the
// restarted run ends once it has answered a start.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "fake/fake_platform.h"
#include "inject/inject.h"
#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/instance_claim.h"
#include "platform/linux/xtest_synth.h"
#include "state/app.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

namespace {

using vokari::platform::ClipboardOffer;
using vokari::platform::GtkShell;

constexpr const char* kRestarted = "VOKARI_TEST_OWNER_RESTARTED";
constexpr const char* kClaimFolder = "VOKARI_TEST_OWNER_CLAIM";
constexpr const char* kIdentifier = "com.vokari.test-owner";

// Ends as the program does, without unwinding what GTK and WebKit hold.
[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void provide(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer offer) {
  vokari::platform::fill_selection(selection, info, *static_cast<const ClipboardOffer*>(offer));
}

// Written past the clipboard layer: it knows nothing of this text.
bool write_through_gtk(const ClipboardOffer& offer) {
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!offer.concealed) {
    gtk_clipboard_set_text(clipboard, offer.text.data(), static_cast<gint>(offer.text.size()));
    return true;
  }
  const std::span<const GtkTargetEntry> targets = vokari::platform::offer_targets(true);
  return gtk_clipboard_set_with_data(clipboard, targets.data(),
                                     static_cast<guint>(targets.size()), provide, nullptr,
                                     const_cast<ClipboardOffer*>(&offer));
}

// Says "waiting" on standard output, then blocks the main thread until
// another client owns the clipboard.
void wait_for_another_owner() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Window mine = XGetSelectionOwner(dpy, clipboard);
  std::printf("waiting\n");
  std::fflush(stdout);
  while (XGetSelectionOwner(dpy, clipboard) == mine) ::usleep(2000);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Keys whose paste shortcut begins the end of the program, as the user
// choosing "Afslut" in that instant would.
class QuittingKeys : public vokari::platform::KeySynthFactory {
 public:
  explicit QuittingKeys(GtkShell& shell) : shell_(shell) {}
  vokari::Result<std::unique_ptr<vokari::platform::KeySynth>> create() override {
    shell_.exit(0);
    return real_.create();
  }
  vokari::platform::FrontApp front_app() override { return real_.front_app(); }

 private:
  GtkShell& shell_;
  vokari::platform::XTestKeySynthFactory real_;
};

// The real shell, clipboard and keys under the paste.
class OwnerPlatform : public vokari::fake::FakePlatform {
 public:
  OwnerPlatform(GtkShell& shell, vokari::platform::Clipboard& clipboard, bool quit_on_keys)
      : shell_ref_(shell),
        clipboard_ref_(clipboard),
        quitting_(shell),
        quit_on_keys_(quit_on_keys) {}
  vokari::platform::Shell& shell() override { return shell_ref_; }
  vokari::platform::Clipboard& clipboard() override { return clipboard_ref_; }
  vokari::platform::KeySynthFactory& key_synth() override {
    if (quit_on_keys_) return quitting_;
    return keys_;
  }

 private:
  GtkShell& shell_ref_;
  vokari::platform::Clipboard& clipboard_ref_;
  vokari::platform::XTestKeySynthFactory keys_;
  QuittingKeys quitting_;
  bool quit_on_keys_;
};

void paste_on_a_thread(vokari::App& app) {
  std::thread([&app] {
    auto pasted = vokari::inject::inject_text(app, "diktat");
    say(pasted ? "paste: ok" : "paste: " + pasted.error().message());
  }).detach();
}

// The claim in the folder the test named, or none.
vokari::platform::InstanceClaim claim_if_asked() {
  using vokari::platform::InstanceClaim;
  const char* folder = std::getenv(kClaimFolder);
  if (folder == nullptr) return {};
  InstanceClaim claim = InstanceClaim::claim({.identifier = kIdentifier, .runtime_dir = folder});
  if (claim.outcome() != InstanceClaim::Outcome::Held) {
    say("the claim is not held");
    end(3);
  }
  return claim;
}

// The restarted run: it serves its claim until a start has been answered.
[[noreturn]] void run_restarted(vokari::platform::InstanceClaim claim) {
  using namespace vokari::platform;
  AppConfig config;
  config.identifier = kIdentifier;
  auto shell = GtkShell::create(std::move(config), read_own_process(), std::move(claim));
  if (!shell) end(1);
  Handlers handlers;
  handlers.setup = []() -> vokari::Result<void> {
    say("restarted");
    return {};
  };
  handlers.reopen = [&shell] {
    say("shown");
    // Once the start has its answer.
    (*shell)->queue().post([&shell] { (*shell)->exit(0); });
  };
  end((*shell)->run(std::move(handlers)));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vokari::platform;
  if (auto code = run_clipboard_keeper(argc, argv)) end(*code);
  InstanceClaim claim = claim_if_asked();
  if (std::getenv(kRestarted) != nullptr) {
    if (claim.held()) run_restarted(std::move(claim));
    say("restarted");
    end(0);
  }
  const std::string_view ending = argc == 5 ? argv[1] : "";
  const std::string_view writer = argc == 5 ? argv[2] : "";
  if ((ending != "exit" && ending != "restart" && ending != "signal" && ending != "late-copy" &&
       ending != "paste-in-end" && ending != "restart-in-end" && ending != "paste-to-end" &&
       ending != "quit-in-restart") ||
      (writer != "layer" && writer != "gtk" && writer != "primary" && writer != "both")) {
    std::fprintf(stderr,
                 "usage: clipboard_owner "
                 "exit|restart|signal|late-copy|paste-in-end|restart-in-end|paste-to-end|"
                 "quit-in-restart "
                 "layer|gtk|primary|both TEXT plain|concealed\n");
    end(2);
  }
  const ClipboardOffer offer{argv[3], std::string_view(argv[4]) == "concealed"};

  AppConfig config;
  config.identifier = kIdentifier;
  const bool claimed = claim.held();
  auto shell = GtkShell::create(std::move(config), read_own_process(), std::move(claim));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message().c_str());
    end(1);
  }
  vokari::platform::GtkClipboard clipboard(**shell);
  vokari::platform::GtkClipboard primary(**shell, std::chrono::milliseconds(1000),
                                         vokari::platform::XSelection::Primary);
  OwnerPlatform platform(**shell, clipboard, ending == "paste-to-end");
  vokari::App app(platform);
  // What SIGUSR1 starts while the program hands its clipboard on.
  // Waited for before the end: a restart that should not happen, or its
  // report, shows.
  std::thread restarter;
  auto restart_on_a_thread = [&] {
    ::setenv(kRestarted, "1", 1);
    restarter = std::thread([&shell] {
      auto restarted = (*shell)->restart();
      say("restart: " + (restarted ? std::string("ok") : restarted.error().message()));
    });
  };
  std::function<void()> in_end = [&] {
    if (ending == "paste-in-end") {
      paste_on_a_thread(app);
    } else if (ending == "restart-in-end") {
      restart_on_a_thread();
    } else {
      (*shell)->exit(0);
    }
  };
  Handlers handlers;
  if (claimed) handlers.reopen = [] { say("shown"); };
  handlers.setup = [&]() -> vokari::Result<void> {
    // Put back as a paste does, over the text it pasted.
    auto put_back = [](vokari::platform::Clipboard& selection,
                       const std::string& text, bool concealed) -> vokari::Result<void> {
      if (auto r = selection.write_text("diktat", true); !r) return r;
      return selection.put_back(text, concealed);
    };
    if (writer == "layer" || writer == "both") {
      if (auto r = put_back(clipboard, offer.text, offer.concealed); !r) return r;
    }
    if (writer == "primary") {
      if (auto r = put_back(primary, offer.text, offer.concealed); !r) return r;
    } else if (writer == "both") {
      if (auto r = put_back(primary, "markering: " + offer.text, offer.concealed); !r) return r;
    } else if (writer == "gtk" && !write_through_gtk(offer)) {
      return vokari::fail("the clipboard could not be taken");
    }
    if (ending == "restart" && claimed) {
      // From another thread while the loop answers starts, as an update's.
      restart_on_a_thread();
    } else if (ending == "restart") {
      ::setenv(kRestarted, "1", 1);
      (void)(*shell)->restart();
    } else if (ending == "exit") {
      (*shell)->exit(0);
    } else if (ending == "late-copy") {
      // Both run in the loop's first pass, after its X events: the end
      // follows the other program's copy before the loop looks again.
      (*shell)->queue().post(wait_for_another_owner);
      (*shell)->exit(0);
    } else if (ending == "paste-in-end" || ending == "restart-in-end" ||
               ending == "quit-in-restart") {
      g_unix_signal_add(
          SIGUSR1,
          [](gpointer in_end) -> gboolean {
            (*static_cast<std::function<void()>*>(in_end))();
            return G_SOURCE_REMOVE;
          },
          &in_end);
      if (ending == "quit-in-restart") {
        restart_on_a_thread();
      } else {
        (*shell)->exit(0);
      }
    } else if (ending == "paste-to-end") {
      paste_on_a_thread(app);
    }
    return {};
  };
  const int code = (*shell)->run(std::move(handlers));
  if (restarter.joinable()) restarter.join();
  end(code);
}
