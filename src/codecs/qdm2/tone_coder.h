#pragma once

#include <cstddef>
#include <span>

#include "codecs/qdm2/bit_writer.h"

namespace orva::codecs::qdm2 {

// One duration-0 tone: position f gives frequency (f + 0.5) * rate / 4096 (bin f / 16, which
// must stay below 126), exponent the level index, phase in eighths of a turn.
struct Tone {
  int position = 0;
  int exponent = 0;
  int phase = 0;
};

constexpr int kMaxTonePosition = 125 * 16 + 15;
constexpr int kToneListType = 22;  // duration 0 at sub-sampling 1, tone levels from fft_level_exp_alt

// Bits a tone costs at position after a tone at previous (or -1 for the first of the list).
int toneBits(int previous, const Tone& tone);

// Writes a duration-0 tone list of tones in rising position, then the code that moves past the
// packet's end; returns the payload bytes.
size_t writeToneList(BitWriter& writer, std::span<const Tone> tones);

}  // namespace orva::codecs::qdm2
