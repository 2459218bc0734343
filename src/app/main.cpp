#include <cstdio>
#include <string>
#include <string_view>

#include "app/identity.h"
#include "app/run.h"
#include "core/ending.h"
#include "platform/linux/clipboard_keeper.h"
#include "update/version.h"

namespace {

int answer(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the updater asks a new program this before it
  // lets it replace the installed one.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return answer(vokari::update::version_answer(vokari::build::identity().version));
  }
  // scripts/release asks which key the program trusts: an optimised build
  // holds no whole copy of it to be found in the file.
  if (argc == 2 && std::string_view(argv[1]) == "--update-key") {
    return answer(vokari::build::identity().update_pubkey + "\n");
  }
  // The clipboard keeper is this same executable, started as the program ends.
  if (auto code = vokari::platform::run_clipboard_keeper(argc, argv)) {
    vokari::end_process(*code);
  }
  vokari::run::run();
}
