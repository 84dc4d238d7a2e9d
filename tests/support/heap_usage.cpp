#include "heap_usage.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVA_HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(ORVA_HEAP_FROM_SANITIZER)
// From the sanitizer runtime (its allocator_interface.h, which not every compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orva::test {

size_t heapBytesInUse() {
#if defined(ORVA_HEAP_FROM_SANITIZER)
  // The sanitizer's allocator replaces malloc, so glibc's statistics would stay empty.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace orva::test
