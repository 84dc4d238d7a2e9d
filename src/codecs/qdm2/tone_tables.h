#pragma once

#include <array>
#include <cstdint>

#include "codecs/qdm2/bit_writer.h"

// Tables of the tone path, as FFmpeg's libavcodec/qdm2data.h holds them.
namespace orva::codecs::qdm2 {

// A code table given per value as a code read least significant bit first, the form older
// FFmpeg releases store. Index 0 is the escape, index v+1 is value v; length 0 marks a value the
// table lacks.
struct LsbFirstCode {
  const uint16_t* codes;
  const uint8_t* lengths;
  int size;

  bool holds(unsigned value) const { return value + 1 < static_cast<unsigned>(size) && lengths[value + 1] != 0; }
  int cost(unsigned value) const { return holds(value) ? lengths[value + 1] : lengths[0] + 3 + 8; }
  void write(BitWriter& w, unsigned value) const;
};

// Tone positions for duration-0 lists (vlc_tab_fft_tone_offset_4) and tone level exponents for
// types below 32 (fft_level_exp_alt).
const LsbFirstCode& toneOffsetCode();
const LsbFirstCode& toneLevelCode();

// Base values of the position code's "stage 3" expansion: value v >= 4 stands for base[v] plus
// v/4 extra bits.
extern const std::array<int, 60> kStage3Base;

// Spreading of a duration-0 tone over neighbouring bins by its position within the bin, and
// the raised-cosine envelope over its 31 sub-frames (fft_tone_sample_table[0],
// fft_tone_envelope_table[0]).
extern const float kToneSpread[16][5];
extern const float kToneEnvelope[31];

}  // namespace orva::codecs::qdm2
