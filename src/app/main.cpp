#include <cstdio>
#include <string>
#include <string_view>

#include "app/identity.h"
#include "app/run.h"
#include "core/ending.h"
#include "platform/linux/clipboard_keeper.h"
#include "update/version.h"

int main(int argc, char** argv) {
  // Before anything else: the updater asks a new program this before it
  // lets it replace the installed one.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const std::string answer = vokari::update::version_answer(vokari::build::identity().version);
    return std::fputs(answer.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The clipboard keeper is this same executable, started as the program ends.
  if (auto code = vokari::platform::run_clipboard_keeper(argc, argv)) {
    vokari::end_process(*code);
  }
  vokari::run::run();
}
