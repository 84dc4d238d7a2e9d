// libFuzzer target for the video picture engine: sample descriptions, codec set-up, the decoder's
// stepping and jumping, and drawing, over movies read from memory.
#include <cstring>
#include <memory>

#include "video_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read one byte past the end is caught.
  const auto copy = std::make_unique<uint8_t[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  volatile uint64_t sink = orva::fuzz::exercisePictureDecoder(std::span<const uint8_t>(copy.get(), size));
  (void)sink;
  return 0;
}
