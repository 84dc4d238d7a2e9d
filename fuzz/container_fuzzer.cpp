// libFuzzer target for the movie container reader.
#include <cstring>
#include <memory>

#include "container_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read one byte past the end is caught.
  const auto copy = std::make_unique<uint8_t[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  volatile uint64_t sink = orva::fuzz::exerciseContainerReader(std::span<const uint8_t>(copy.get(), size));
  (void)sink;
  return 0;
}
