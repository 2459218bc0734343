// A program that owns the clipboard and then ends, as Vokari does after a
// paste has put the user's text back: the real shell, clipboard and keeper.
//
// usage: clipboard_owner exit|restart TEXT plain|concealed
// "restart" re-executes itself through the shell once; the second run ends
// at once without touching the clipboard.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"

namespace {

constexpr const char* kRestarted = "VOKARI_TEST_OWNER_RESTARTED";

// Ends as the program does, without unwinding what GTK and WebKit hold.
[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vokari::platform;
  if (auto code = run_clipboard_keeper(argc, argv)) end(*code);
  if (std::getenv(kRestarted) != nullptr) end(0);
  if (argc != 4) {
    std::fprintf(stderr, "usage: clipboard_owner exit|restart TEXT plain|concealed\n");
    end(2);
  }
  const std::string_view ending = argv[1];
  const std::string text = argv[2];
  const bool concealed = std::string_view(argv[3]) == "concealed";

  AppConfig config;
  config.identifier = "com.vokari.test-owner";
  auto shell = GtkShell::create(std::move(config));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message().c_str());
    end(1);
  }
  GtkClipboard clipboard(**shell);
  Handlers handlers;
  handlers.setup = [&]() -> vokari::Result<void> {
    if (auto r = clipboard.write_text(text, concealed); !r) return r;
    if (ending == "restart") {
      ::setenv(kRestarted, "1", 1);
      (void)(*shell)->restart();
    } else {
      (*shell)->exit(0);
    }
    return {};
  };
  end((*shell)->run(std::move(handlers)));
}
