/*
 * Flushes the C streams and calls std::_Exit, so no destructor or atexit handler runs; sanitizer
 * builds check for leaks first.
 */
#include "core/ending.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VOKARI_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOKARI_LEAK_CHECK 1
#endif
#endif

#ifdef VOKARI_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vokari {

void end_process(int code) {
  std::fflush(nullptr);
#ifdef VOKARI_LEAK_CHECK
  // A nonzero code wins over the leak code, so an earlier failure stays visible.
  if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = kLeakExitCode;
  std::fflush(nullptr);
#endif
  std::_Exit(code);
}

}  // namespace vokari
