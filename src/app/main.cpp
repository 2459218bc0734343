#include "app/run.h"
#include "core/ending.h"
#include "platform/linux/clipboard_keeper.h"

int main(int argc, char** argv) {
  // The clipboard keeper is this same executable, started as the program ends.
  if (auto code = vokari::platform::run_clipboard_keeper(argc, argv)) {
    vokari::end_process(*code);
  }
  vokari::run::run();
}
