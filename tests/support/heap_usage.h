// Bytes of heap memory in use by the process right now, so a test can check that building a
// structure did not allocate in proportion to something it must not (such as the number of
// samples of a constant-size track). Works with and without AddressSanitizer and ThreadSanitizer.
#pragma once

#include <cstddef>

namespace orva::test {

size_t heapBytesInUse();

}  // namespace orva::test
