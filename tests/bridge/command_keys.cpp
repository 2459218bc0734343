// Prints the native command table as JSON, each command's name with the keys
// of its arguments, for the pages' test that holds their commands against it.

#include <iostream>

#include "commands/commands.h"
#include "core/json.h"

int main() {
  std::cout << vokari::json(vokari::commands::argument_keys()).dump() << "\n";
}
