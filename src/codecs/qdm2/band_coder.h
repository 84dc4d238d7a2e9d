#pragma once

#include <array>
#include <cstddef>

#include "codecs/qdm2/bit_writer.h"
#include "codecs/qdm2/tables.h"

namespace orva::codecs::qdm2 {

// One band's 128 samples and the amplitude the decoder will give each of its 64 units.
struct BandInput {
  int band = 0;
  int method = 10;
  const float* samples = nullptr;     // kSlots values, stride 1
  const float* amplitudes = nullptr;  // kUnits values
};

struct BandResult {
  int slotsCoded = 0;      // slots the decoder reads from the stream; the rest become noise
  size_t requiredEnd = 0;  // the sub-packet must hold this many bits for every read to pass
};

// Writes the band the way the decoder will read it from a sub-packet of limitBits bits: a group
// is written only when the decoder's bits-left test before it passes, so a band that does not fit
// ends exactly where the decoder switches to noise.
BandResult encodeBand(BitWriter& writer, const BandInput& input, size_t limitBits);

// The level index per group that minimises the quantisation error of this band's method
// (negative when silence is closer), and the one at which decoder noise matches the band's power.
void codedTargets(const BandInput& input, std::array<int, kGroups>& out);
void noiseTargets(const BandInput& input, std::array<int, kGroups>& out);

}  // namespace orva::codecs::qdm2
