#pragma once

#include <array>
#include <cstdint>

#include "codecs/qdm2/vlc.h"

// Format data the decoder holds; values mirror FFmpeg's libavcodec/qdm2data.h and
// libavcodec/mpegaudiodsp_data.c so the encoder predicts the decoder's arithmetic exactly.
namespace orva::codecs::qdm2 {

constexpr int kBands = 16;   // sub-bands carried at sub-sampling 1
constexpr int kSlots = 128;  // sub-band samples per band per packet
constexpr int kUnits = 64;   // envelope units of two slots
constexpr int kGroups = 8;   // coarse envelope groups of sixteen slots
constexpr int kSamplesPerPacket = 2048;

const VlcCode& levelCode();
const VlcCode& diffCode();
const VlcCode& runCode();
const VlcCode& hi1Code();
const VlcCode& midCode();
const VlcCode& hi2Code();
const VlcCode& type30Code();
const VlcCode& type34Code();

// Amplitude for level index k of the table superblock types 2 and 3 use; negative gives 0.
float levelAmplitude(int k);

// How sub-band s takes its base index from envelope rows: rows(s) weighted by weightLow and
// rows(s)+1 by weightHigh, out of 256, for coeff_per_sb_select 1 and 2.
struct BandRows {
  uint8_t row;
  uint16_t weightLow;
  uint16_t weightHigh;
};
const std::array<BandRows, kBands>& bandRows(int coeffSelect);
// Rows the envelope carries (row 0 in sub-packet 10, the rest in 9).
int envelopeRows(int coeffSelect);

// Coding method per band for cm_table_select 0..4.
int codingMethod(int cmSelect, int band);

extern const std::array<float, 8> kType30Values;
extern const std::array<float, 9> kType34Deltas;
constexpr float kTernaryLevel = 0.92f;
constexpr float kBinaryLevel = 0.81f;
// Fixed 128-entry noise sequence added to method-10 samples (FFmpeg init_noise_samples).
const std::array<float, 128>& methodTenNoise();
// Per-band scale of the dithering noise that replaces uncoded samples.
extern const std::array<float, kBands> kNoiseAttenuation;
// Root mean square of the decoder's uniform dithering noise in [-1.3, 1.3).
constexpr float kNoiseRms = 0.7505553f;

// The ISO 11172-3 window D, 512 taps, at unit scale.
const std::array<double, 512>& isoWindow();

}  // namespace orva::codecs::qdm2
