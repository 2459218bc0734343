/*
 * Reads the running executable's path from the /proc/self/exe link and its arguments from
 * /proc/self/cmdline.
 */
#include "platform/linux/own_process.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vokari::platform {

OwnProcess read_own_process() {
  OwnProcess own;
  std::error_code ec;
  own.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) own.executable.clear();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  // cmdline ends each argument with a NUL, so splitting at each NUL yields one string per argument
  // and no empty one after the last; an unreadable file gives no arguments.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    own.arguments.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return own;
}

}  // namespace vokari::platform
