#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "platform/linux/clipboard_keeper.h"

int main(int argc, char** argv) {
  // The clipboard keeper is this same executable, started as the program ends.
  if (auto code = vokari::platform::run_clipboard_keeper(argc, argv)) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  vokari::run::run();
}
