// libFuzzer target for the whole decoder, driven through the plug-in's public interface: the
// decoder type opens each input as a movie file and the session hands out pictures and sound.
#include "decoder_fuzz_body.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orva::fuzz::processDecoderFuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile uint64_t sink = orva::fuzz::processDecoderFuzzer().run(std::span<const uint8_t>(data, size)).checksum;
  (void)sink;
  return 0;
}
