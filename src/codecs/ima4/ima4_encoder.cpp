#include "codecs/ima4/ima4_encoder.h"

#include <algorithm>

namespace orva::codecs::ima4 {
namespace {

// The IMA ADPCM reference tables: the quantizer's step for each of 89 indexes, and the change of
// index that each 4-bit code makes.
constexpr std::array<int16_t, 89> kStepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int8_t, 16> kIndexChange = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kLastStepIndex = 88;

// One sample's 4-bit code by successive approximation of the difference from the predictor
// (sign, then halves of the step), and the predictor and step index the decoder will have after
// it.
inline uint8_t encodeSample(int32_t sample, int32_t& predictor, int32_t& stepIndex) {
  int32_t step = kStepTable[size_t(stepIndex)];
  int32_t delta = sample - predictor;
  uint8_t code = 0;
  if (delta < 0) {
    code = 8;
    delta = -delta;
  }
  int32_t difference = step >> 3;
  for (uint8_t bit = 4; bit != 0; bit >>= 1) {
    if (delta >= step) {
      code |= bit;
      delta -= step;
      difference += step;
    }
    step >>= 1;
  }
  predictor += (code & 8) != 0 ? -difference : difference;
  predictor = std::clamp<int32_t>(predictor, INT16_MIN, INT16_MAX);
  stepIndex = std::clamp<int32_t>(stepIndex + kIndexChange[code], 0, kLastStepIndex);
  return code;
}

}  // namespace

bool Encoder::encodePacket(std::span<const int16_t* const> planes, std::span<uint8_t> out) {
  if (channels_ < 1 || channels_ > kMostChannels || planes.size() != size_t(channels_) ||
      out.size() < size_t(kBytesPerChannelPacket) * size_t(channels_))
    return false;
  uint8_t* bytes = out.data();
  for (int channel = 0; channel < channels_; ++channel) {
    ChannelState& state = states_[size_t(channel)];
    const int16_t* samples = planes[size_t(channel)];
    const uint32_t header = ((uint32_t(uint16_t(state.predictor)) >> 7) << 7) | uint32_t(state.stepIndex);
    *bytes++ = uint8_t(header >> 8);
    *bytes++ = uint8_t(header);
    int32_t predictor = state.predictor;
    int32_t stepIndex = state.stepIndex;
    for (int i = 0; i < kFramesPerPacket; i += 2) {
      const uint8_t first = encodeSample(samples[i], predictor, stepIndex);
      const uint8_t second = encodeSample(samples[i + 1], predictor, stepIndex);
      *bytes++ = uint8_t(first | (second << 4));
    }
    state.predictor = predictor;
    state.stepIndex = stepIndex;
  }
  return true;
}

}  // namespace orva::codecs::ima4
