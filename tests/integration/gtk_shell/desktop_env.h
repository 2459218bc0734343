#pragma once
// A private desktop for tests of the real shell: private HOME and XDG
// folders, an X server (Xvfb) unless DISPLAY is set, and a session bus
// unless one is given.

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vokari::test {

class DesktopEnvironment {
 public:
  DesktopEnvironment();
  ~DesktopEnvironment();
  // Why the desktop could not be made; empty when it is ready.
  const std::string& problem() const { return problem_; }

 private:
  // Starts argv with a pipe on fd 3 and answers the first line written there.
  std::string start_with_line(std::vector<std::string> argv);
  TempDir dir_;
  std::string problem_;
};

}  // namespace vokari::test
