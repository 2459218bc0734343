#pragma once

#include <cstddef>

namespace vokari::memory {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size) with
// huge pages, before they are first touched. A hint only: it may do nothing.
void prefer_huge_pages(void* p, size_t size);

// Backs [p, p + size) with memory at once, in one call, instead of one page
// fault for each page as it is first written: on some virtual machines a
// fault costs tens of microseconds, several times the work of writing the
// page. Call it after prefer_huge_pages, so that the pages it makes are huge
// where they can be. The contents do not change. A hint only: kernels before
// 5.14 do nothing.
void populate(void* p, size_t size);

}  // namespace vokari::memory
