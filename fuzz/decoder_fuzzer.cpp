// libFuzzer target for the whole decoder, driven through the plug-in's public interface: the
// decoder type opens each input as a movie file and the session hands out pictures and sound.
#include "decoder_fuzz_body.h"

namespace {

// Made once per process: the plug-in started, and the folder the movie file is written to.
orva::fuzz::DecoderFuzzer& fuzzer() {
  static orva::fuzz::DecoderFuzzer instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile uint64_t sink = fuzzer().run(std::span<const uint8_t>(data, size)).checksum;
  (void)sink;
  return 0;
}
