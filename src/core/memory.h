#pragma once

#include <cstddef>

namespace vokari::memory {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size) with
// huge pages, before they are first touched. A hint only: it may do nothing.
void prefer_huge_pages(void* p, size_t size);

}  // namespace vokari::memory
