#include "heap_usage.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVA_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(ORVA_HEAP_FROM_SANITIZER)
// Declared here: GCC's sanitizer headers lack allocator_interface.h, its runtime has the function.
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
