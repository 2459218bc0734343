// A program for the updater's tests. Started with --version it does what the
// test appended to its own file: the appended text is "STATUS ANSWER", which
// it writes before exiting with STATUS, or "hang", which makes it wait for
// ever. The text is followed by its length (4 bytes, little-endian) and
// "VKAT". Appended "identity VERSION KEY", it answers --version and
// --update-key as the program would.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const bool key = argc == 2 && std::strcmp(argv[1], "--update-key") == 0;
  if (argc != 2 || (std::strcmp(argv[1], "--version") != 0 && !key)) return 64;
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
  if (text.starts_with("identity ")) {
    const size_t space = text.find(' ', 9);
    if (space == std::string::npos) return 65;
    const std::string answer = key ? text.substr(space + 1) : "vokari " + text.substr(9, space - 9);
    std::fputs((answer + "\n").c_str(), stdout);
    return 0;
  }
  if (key) return 64;
  const size_t space = text.find(' ');
  if (space == std::string::npos) return 65;
  std::fputs(text.c_str() + space + 1, stdout);
  return std::atoi(text.substr(0, space).c_str());
}
