// libFuzzer target for the decoder's failure paths: each input is driven as the decoder fuzzer
// drives it, with one fault of the platform's fault injection armed (decoder_faults.h).
#include "decoder_faults.h"
#include "decoder_fuzz_body.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orva::fuzz::processDecoderFuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  orva::fuzz::armFaultFor(input);
  volatile uint64_t sink = orva::fuzz::processDecoderFuzzer().run(input).checksum;
  (void)sink;
  orva::platform::faults::disarmAll();
  return 0;
}
