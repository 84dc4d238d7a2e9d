#pragma once

#include <array>
#include <cstdint>

#include "codecs/qdm2/bit_writer.h"
#include "codecs/qdm2/tables.h"

namespace orva::codecs::qdm2 {

constexpr int kMaxRows = 8;
constexpr int kMaxLevelIndex = 46;  // the highest index with a non-zero amplitude

// One envelope row as sent: a start level, then runs over which the decoder interpolates.
struct RowCode {
  int level = 0;
  int segments = 0;
  std::array<uint8_t, 7> runs{};
  std::array<int8_t, 7> diffs{};
};

// The coarse envelope of one packet: rows of eight time groups interpolated across bands, then a
// per-band offset (hi2) and a per-band, per-group offset (mid) for bands 4 and up. The finer
// per-unit offsets (hi1) are always sent as zero.
struct Envelope {
  int coeffSelect = 2;
  std::array<RowCode, kMaxRows> rowCodes{};
  std::array<std::array<int, kGroups>, kMaxRows> rows{};   // as the decoder rebuilds them
  std::array<int, kBands - 4> hi2{};                       // transmitted values, bands 4..15
  std::array<std::array<int, kGroups>, kBands - 5> mid{};  // transmitted values, bands 4..14
};

// Level index per band and unit as the decoder computes it (negative means silent).
using LevelIndices = std::array<std::array<int, kUnits>, kBands>;

// Chooses an envelope whose decoded level per band and group comes near target (an index; any
// value below 0 asks for silence). weight is the cost, in bits, of one index step of error.
void chooseEnvelope(const std::array<std::array<int, kGroups>, kBands>& target, const std::array<float, kBands>& weight,
                    int coeffSelect, Envelope& out);

// The decoder's integer arithmetic (FFmpeg fill_tone_level_array for superblock types 2 and 3).
void decodeLevels(const Envelope& envelope, LevelIndices& out);

// Sub-packet 9: rows 1..n-1. Sub-packet 10: row 0, the zero hi1 flags, hi2 and mid, as far as
// they differ from neutral; returns its size in bytes, which includes the spare bits the decoder
// wants before each read.
void writeType9(BitWriter& writer, const Envelope& envelope);
size_t writeType10(BitWriter& writer, const Envelope& envelope);

}  // namespace orva::codecs::qdm2
