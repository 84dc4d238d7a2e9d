#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codecs/qdm2/tables.h"

namespace orva::codecs::qdm2 {

// Sub-band samples of one packet: [slot][band], at 16-bit PCM scale.
using BandBlock = std::array<std::array<float, kBands>, kSlots>;

// The analysis half of the decoder's synthesis: the decoder runs the ISO 11172-3 32-band
// synthesis on 16 bands and keeps every other output sample, so the matching analysis is the ISO
// analysis of the input zero-stuffed to twice its rate (and doubled). Only odd taps of the
// stuffed history are non-zero, which halves the work.
class AnalysisFilterbank {
 public:
  AnalysisFilterbank();
  void reset();
  // Consumes kSamplesPerPacket samples.
  void analyse(std::span<const float> samples, BandBlock& out);

 private:
  static constexpr int kHistory = 256;
  std::array<float, kHistory + kSamplesPerPacket> buffer_{};
  std::array<float, 256> window_{};                     // C at the odd taps, times the stuffing gain
  std::array<std::array<float, 32>, kBands> matrix_{};  // cos((2k+1)(i-16)pi/64) at odd i
};

}  // namespace orva::codecs::qdm2
