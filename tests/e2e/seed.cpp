// Prepares the program's database for an end-to-end run:
//   e2e_seed DATA_DIR [--key API_KEY] [name=value ...]

#include <cstdio>
#include <string>

#include "db/db.h"
#include "db/secret.h"

// Each argument is handled in order and the run stops at the first bad one, so the arguments
// before it have already been applied; exit code 1 marks a failed database step and 2 a malformed
// argument.
int main(int argc, char** argv) {
  using namespace vokari;
  if (argc < 2) {
    std::fprintf(stderr, "usage: e2e_seed DATA_DIR [--key KEY] [name=value ...]\n");
    return 2;
  }
  // On failure the whole error chain is printed rather than only the top message.
  auto conn = db::open_in(argv[1]);
  if (!conn) {
    std::fprintf(stderr, "e2e_seed: %s\n", conn.error().chain().c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // The key is taken only when a value follows; a trailing "--key" falls through to the
    // name=value check and ends with code 2 because it has no '='.
    if (arg == "--key" && i + 1 < argc) {
      if (auto r = secret::set_key(*conn, argv[++i]); !r) {
        std::fprintf(stderr, "e2e_seed: %s\n", r.error().message().c_str());
        return 1;
      }
      continue;
    }
    // The split is at the first '=', so "a=b=c" sets a to "b=c"; an empty name or value is passed
    // on as it stands.
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "e2e_seed: not name=value: %s\n", arg.c_str());
      return 2;
    }
    if (auto r = db::set_setting(*conn, arg.substr(0, eq), arg.substr(eq + 1)); !r) {
      std::fprintf(stderr, "e2e_seed: %s\n", r.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
