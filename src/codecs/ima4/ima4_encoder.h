// IMA 4:1 ADPCM as QuickTime stores it ("ima4"): packets of 64 sample frames, 34 bytes a
// channel, the channels one after the other. Each channel's 34 bytes are a big-endian word
// holding the predictor's top 9 bits and the 7-bit step index, then 32 bytes of 4-bit codes,
// the earlier sample of each pair in the low nibble. The predictor and step index run on from
// packet to packet; the quantizer is the IMA reference's successive approximation (libavcodec's
// adpcm_ima_qt encoder without trellis gives the same bytes).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orva::codecs::ima4 {

constexpr int kFramesPerPacket = 64;
constexpr int kBytesPerChannelPacket = 34;
constexpr int kMostChannels = 2;

class Encoder {
 public:
  // channels: 1 or 2; encodePacket refuses any other count.
  explicit Encoder(int channels) : channels_(channels) {}

  // Encodes one packet from planes[c] (kFramesPerPacket 16-bit samples of channel c) into out,
  // which must hold kBytesPerChannelPacket x channels bytes. False (out untouched) when the
  // channel count or a size is wrong.
  bool encodePacket(std::span<const int16_t* const> planes, std::span<uint8_t> out);

 private:
  struct ChannelState {
    int32_t predictor = 0;
    int32_t stepIndex = 0;
  };

  int channels_;
  std::array<ChannelState, kMostChannels> states_{};
};

}  // namespace orva::codecs::ima4
