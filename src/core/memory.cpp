#include "core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace vokari::memory {

namespace {

constexpr uintptr_t kHuge = uintptr_t{2} << 20;

uintptr_t huge_up(uintptr_t v) { return (v + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void populate(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (p == nullptr || size == 0) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = begin & ~(page - 1);
  // Whole pages: the one holding p also holds what lies before it, whose
  // contents stay as they are.
  (void)::madvise(reinterpret_cast<void*>(first), begin + size - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

void* allocate_big(size_t size) {
  if (size < kHuge) return ::operator new(size);
  // Map 2 MiB more than needed and give back what lies around the aligned
  // part.
  const uintptr_t length = huge_up(size);
  void* mapped = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = huge_up(at);
  if (aligned > at) (void)::munmap(mapped, aligned - at);
  const uintptr_t end = at + length + kHuge;
  if (end > aligned + length) {
    (void)::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  }
  (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_big(void* p, size_t size) {
  if (p == nullptr) return;
  if (size < kHuge) {
    ::operator delete(p);
    return;
  }
  (void)::munmap(p, huge_up(size));
}

}  // namespace vokari::memory
