#pragma once

#include <string_view>

namespace vokari::fd {

// Writes all of `data`, going on after interrupted and partial writes;
// false (with errno set) when a write fails.
bool write_all(int fd, std::string_view data);

}  // namespace vokari::fd
