#pragma once

#include <cstddef>

namespace vokari::memory {

// Backs [p, p + size) with memory at once, in one call, instead of one page
// fault for each page as it is first written: on some virtual machines a
// fault costs tens of microseconds, several times the work of writing the
// page. The contents do not change. A hint only: kernels before 5.14 do
// nothing.
void populate(void* p, size_t size);

// Blocks of 2 MiB and more are mapped on their own, aligned to 2 MiB and
// marked for huge pages, so that the kernel can back all of them with huge
// pages: one page fault for 2 MiB in place of 512. Smaller ones come from the
// ordinary allocator. Throws std::bad_alloc as it does.
void* allocate_big(size_t size);
void free_big(void* p, size_t size);

// For the containers of big buffers that are written at once (a take's WAV
// file).
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_big(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { free_big(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace vokari::memory
