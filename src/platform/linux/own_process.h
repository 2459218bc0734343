#pragma once
// The program's executable and arguments, read once at start: after an
// update has replaced the file, /proc/self/exe names the deleted old one.

#include <filesystem>
#include <string>
#include <vector>

namespace vokari::platform {

struct OwnProcess {
  std::filesystem::path executable;  // empty when it could not be read
  std::vector<std::string> arguments;  // argv, argv[0] first
};

OwnProcess read_own_process();

}  // namespace vokari::platform
