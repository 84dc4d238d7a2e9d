#include "codecs/qdm2/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "codecs/qdm2/tables.h"
#include "codecs/qdm2/tone_synth.h"

namespace orva::codecs::qdm2 {

namespace {

// Bins 0 and 1 are spread with folding the encoder does not model closely enough; leave them to
// the sub-band path.
constexpr int kLowestPosition = 32;
constexpr float kMinimumAmplitude = 12.0f;
// A peak must stand this far (power ratio) above its neighbourhood to count as a sinusoid.
constexpr float kTonality = 6.0f;
constexpr float kContinuingBonus = 1.4f;

struct Candidate {
  int position;
  float score;
};

int exponentFor(float level) {
  // Nearest index on the 3 dB grid, in the log domain.
  const float wanted = level * 0.8408964f;
  for (int k = 0; k <= kMaxLevelIndexForTones; ++k)
    if (levelAmplitude(k) >= wanted) return k;
  return kMaxLevelIndexForTones;
}

}  // namespace

ToneAnalyser::ToneAnalyser() : fft_(kToneWindow), spectrum_(kToneWindow), shift_(kToneWindow), magnitude_(kToneWindow / 2) {
  for (size_t n = 0; n < kToneWindow; ++n) {
    const double hann = std::pow(std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / kToneWindow), 2.0);
    const double a = -std::numbers::pi * static_cast<double>(n) / kToneWindow;
    shift_[n] = {static_cast<float>(hann * std::cos(a)), static_cast<float>(hann * std::sin(a))};
  }
}

void ToneAnalyser::reset() { previousCount_ = 0; }

size_t ToneAnalyser::analyse(std::span<const float> window, int maxBits, std::span<Tone> out) {
  for (size_t n = 0; n < kToneWindow; ++n) spectrum_[n] = window[n] * shift_[n];
  fft_.forward(spectrum_);
  const int top = kMaxTonePosition;
  for (int f = 0; f <= top + 2 && f < static_cast<int>(magnitude_.size()); ++f) magnitude_[static_cast<size_t>(f)] = std::abs(spectrum_[static_cast<size_t>(f)]);

  std::array<Candidate, kMaxTones> best{};
  size_t count = 0;
  for (int f = kLowestPosition; f <= top; ++f) {
    const float m = magnitude_[static_cast<size_t>(f)];
    // A Hann-windowed sinusoid is a peak over its two neighbours each side; its amplitude is
    // magnitude / 1024 (the window sums to 2048).
    if (m < kMinimumAmplitude * 1024.0f) continue;
    if (m < magnitude_[static_cast<size_t>(f - 1)] || m < magnitude_[static_cast<size_t>(f - 2)] || m <= magnitude_[static_cast<size_t>(f + 1)] ||
        m <= magnitude_[static_cast<size_t>(f + 2)])
      continue;
    float around = 0.0f;
    int n = 0;
    for (int d = 4; d <= 12; ++d) {
      if (f - d >= 0) around += magnitude_[static_cast<size_t>(f - d)] * magnitude_[static_cast<size_t>(f - d)], ++n;
      if (f + d <= top + 2) around += magnitude_[static_cast<size_t>(f + d)] * magnitude_[static_cast<size_t>(f + d)], ++n;
    }
    if (n > 0 && m * m < kTonality * around / static_cast<float>(n)) continue;
    float score = m;
    for (size_t i = 0; i < previousCount_; ++i)
      if (std::abs(previous_[i] - f) <= 2) score *= kContinuingBonus;
    // Keep the strongest candidates, sorted by score.
    if (count < kMaxTones) {
      best[count++] = {f, score};
    } else if (score > best[count - 1].score) {
      best[count - 1] = {f, score};
    } else {
      continue;
    }
    for (size_t i = count - 1; i > 0 && best[i].score > best[i - 1].score; --i) std::swap(best[i], best[i - 1]);
  }

  // Drop the weakest until the list fits the budget.
  size_t chosen = count;
  for (;;) {
    std::array<int, kMaxTones> positions{};
    for (size_t i = 0; i < chosen; ++i) positions[i] = best[i].position;
    std::sort(positions.begin(), positions.begin() + static_cast<long>(chosen));
    int bits = 8;  // the closing code and byte rounding
    int previous = -1;
    for (size_t i = 0; i < chosen; ++i) {
      const int f = positions[i];
      const std::complex<float> x = spectrum_[static_cast<size_t>(f)];
      const float amplitude = std::abs(x) / 1024.0f;
      Tone& t = out[i];
      t.position = f;
      t.exponent = exponentFor(amplitude / ToneSynthesizer::gain(f));
      // The decoder's tone of phase code c sounds as cos(w n + (c + 6) pi / 4) from the start of
      // the window it covers.
      const double psi = std::arg(x);
      const long c = std::lround(psi / (std::numbers::pi / 4.0) - 6.0);
      t.phase = static_cast<int>(((c % 8) + 8) % 8);
      bits += toneBits(previous, t);
      previous = f;
    }
    if (bits <= maxBits || chosen == 0) break;
    --chosen;
  }
  previousCount_ = chosen;
  for (size_t i = 0; i < chosen; ++i) previous_[i] = out[i].position;
  return chosen;
}

}  // namespace orva::codecs::qdm2
