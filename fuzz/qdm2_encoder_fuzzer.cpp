// libFuzzer target for the QDM2 encoder: arbitrary PCM in, packets out, each decoded by
// libavcodec's qdm2 decoder. Aborts when the decoder refuses a packet or logs a warning or error,
// or when the encoder writes a packet of the wrong size.
// The first input byte picks the preset (low three bits), whether tones are on (bit 3) and, with
// bit 4, one of the configurations beyond the presets instead (the smallest packets the encoder
// takes, and bit rates that select the decoder's other coding-method tables); the rest is
// little-endian 16-bit PCM.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qdm2_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::qdm2test;
  if (size < 1) return 0;
  static const Preset kOthers[8] = {{16000, 9000, 96},     {16000, 9000, 100},    {22050, 64000, 742},
                                    {22050, 96000, 1114},  {22050, 128000, 1486}, {22050, 160000, 1856},
                                    {16000, 128000, 2048}, {22050, 13000, 120}};
  const Preset& preset = (data[0] & 0x10) ? kOthers[data[0] & 7] : presets()[data[0] & 7];
  const bool tones = (data[0] & 8) != 0;
  std::vector<int16_t> pcm((size - 1) / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
  // At least two packets, so state carried from one packet to the next is exercised.
  if (pcm.size() < 2 * 2048) pcm.resize(2 * 2048, 0);
  const RoundTrip rt = roundTrip(configurationFor(preset), pcm, tones);
  if (!rt.allPacketsRightSize || !rt.allDecoded || !rt.messages.empty() || rt.decoded.size() != rt.packets * 2048) {
    std::fprintf(stderr, "qdm2 round trip failed at %u Hz %u bit/s, tones %d: %zu decoder messages%s%s\n",
                 preset.sampleRate, preset.bitRate, tones ? 1 : 0, rt.messages.size(),
                 rt.messages.empty() ? "" : ", first: ", rt.messages.empty() ? "" : rt.messages.front().c_str());
    std::abort();
  }
  return 0;
}
