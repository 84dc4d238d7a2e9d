#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "codecs/qdm2/fft.h"
#include "codecs/qdm2/tone_coder.h"

namespace orva::codecs::qdm2 {

constexpr size_t kToneWindow = 4096;
constexpr size_t kMaxTones = 32;
constexpr int kMaxLevelIndexForTones = 46;

// Finds the sinusoids a packet's tones should carry. A duration-0 tone sounds over 4096 output
// samples under a raised cosine, and the tones of consecutive packets overlap by half, so each
// packet's tones are measured on the 4096 input samples they will cover, under the same
// window, on the tone frequency grid ((f + 0.5) / 4096 of the rate). Each tone's level and phase
// come from its own window, so a partial carried by successive packets stays phase-continuous;
// peaks near the last packet's tones are preferred when the budget is short, so partials keep
// their tones. A sinusoid between two grid positions drifts in phase over a single tone's
// window; it gets a pair of tones on the two positions, fitted together by least squares under
// the squared window, whose beat follows it far more closely.
class ToneAnalyser {
 public:
  ToneAnalyser();
  void reset();
  // Returns the number of tones written to out (rising position) whose list fits maxBits.
  size_t analyse(std::span<const float> window, int maxBits, std::span<Tone> out);

 private:
  Fft fft_;
  std::vector<std::complex<float>> spectrum_;
  std::vector<std::complex<float>> shift_;  // Hann window times the half-bin shift
  std::vector<float> magnitude_;
  // For the pair fits: the squared window's sum and its correlation between neighbouring grid
  // positions, and the transform under the squared window at a position.
  float squaredSum_ = 0.0f;
  std::complex<double> neighbour_{};
  std::complex<double> squaredTransform(int position) const;
  std::array<int, kMaxTones> previous_{};
  size_t previousCount_ = 0;
};

}  // namespace orva::codecs::qdm2
