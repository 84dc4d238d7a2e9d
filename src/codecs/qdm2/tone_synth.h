#pragma once

#include <array>
#include <complex>
#include <span>

#include "codecs/qdm2/fft.h"

#include "codecs/qdm2/tone_coder.h"

namespace orva::codecs::qdm2 {

// What the decoder's tone path adds to its output, rebuilt so the sub-band path can code the rest:
// each tone spreads over a few of 128 bins per sub-frame with a raised-cosine envelope over 31
// sub-frames, starting at sub-frame 2 of its packet; a 256-point inverse real transform per
// sub-frame is overlap-added by halves (FFmpeg qdm2_fft_generate_tone, qdm2_calculate_fft).
class ToneSynthesizer {
 public:
  ToneSynthesizer();
  void reset();
  // The next packet's 2048 output samples, given the tones sent in it.
  void renderPacket(std::span<const Tone> tones, std::span<float> out);
  // One sub-frame (0..15 within its packet) of 128 samples; the packet's tones start at
  // sub-frame 2, as the decoder parses them then.
  void renderSubframe(int subframe, std::span<const Tone> tones, std::span<float> out);
  // Amplitude of a steady stream of tones at position, per unit of level.
  static float gain(int position);

 private:
  struct Active {
    float level;
    int bin;
    int cutoff;
    int spread;  // position within the bin, selects the spreading row
    int phase;
    int phaseShift;
    int timeIndex;
  };
  static constexpr int kMaxActive = 256;

  void generate(Active& tone);

  std::array<Active, kMaxActive> active_{};
  int activeCount_ = 0;
  bool touched_ = false;
  std::array<float, 129 * 2> bins_{};  // re, im per bin
  std::array<float, 128> overlap_{};
  Fft fft_{256};
  std::array<std::complex<float>, 256> spectrum_{};
  std::array<float, 512> cosine_{};
  std::array<float, 512> sine_{};
};

}  // namespace orva::codecs::qdm2
