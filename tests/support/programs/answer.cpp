// A program for the updater's tests. Started with --version it does what the
// test appended to its own file: the appended text is "STATUS ANSWER", which
// it writes before exiting with STATUS, or "hang", which makes it wait for
// ever. The text is followed by its length (4 bytes, little-endian) and
// "VKAT".

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 64;
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  if (bytes.size() < 8 || bytes.compare(bytes.size() - 4, 4, "VKAT") != 0) return 65;
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + bytes.size() - 8, 4);
  if (length > bytes.size() - 8) return 65;
  const std::string text = bytes.substr(bytes.size() - 8 - length, length);
  if (text == "hang") {
    for (;;) ::pause();
  }
  const size_t space = text.find(' ');
  if (space == std::string::npos) return 65;
  std::fputs(text.c_str() + space + 1, stdout);
  return std::atoi(text.substr(0, space).c_str());
}
