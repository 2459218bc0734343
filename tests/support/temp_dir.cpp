/*
 * Makes a uniquely named folder below the system temporary folder with mkdtemp, and deletes it
 * with everything inside when the object is destroyed.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace vokari::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vokari-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first so a test that removed them still lets remove_all delete the
  // tree; errors are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vokari::test
