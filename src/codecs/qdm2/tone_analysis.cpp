#include "codecs/qdm2/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
constexpr float kTonality = 12.0f;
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

ToneAnalyser::ToneAnalyser()
    : fft_(kToneWindow), spectrum_(kToneWindow), shift_(kToneWindow), magnitude_(kToneWindow / 2) {
  double sum = 0.0;
  for (size_t n = 0; n < kToneWindow; ++n) {
    const double hann = std::pow(std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / kToneWindow), 2.0);
    const double a = -std::numbers::pi * static_cast<double>(n) / kToneWindow;
    shift_[n] = {static_cast<float>(hann * std::cos(a)), static_cast<float>(hann * std::sin(a))};
    sum += hann * hann;
  }
  squaredSum_ = static_cast<float>(sum);
  std::complex<double> g{};
  for (size_t n = 0; n < kToneWindow; ++n) {
    const double hann = std::pow(std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / kToneWindow), 2.0);
    g += hann * hann *
         std::complex<double>(std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kToneWindow),
                              std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / kToneWindow));
  }
  neighbour_ = g / sum;
}

std::complex<double> ToneAnalyser::squaredTransform(int position) const {
  // The window is (1 - cos(2 pi (n + 0.5) / N)) / 2, so windowing once more is a three-tap
  // filter across the already windowed transform.
  const std::complex<double> up(std::cos(std::numbers::pi / kToneWindow), std::sin(std::numbers::pi / kToneWindow));
  const auto at = [&](int f) { return std::complex<double>(spectrum_[static_cast<size_t>(f)]); };
  return 0.5 * at(position) - 0.25 * (up * at(position - 1) + std::conj(up) * at(position + 1));
}

void ToneAnalyser::reset() { previousCount_ = 0; }

size_t ToneAnalyser::analyse(std::span<const float> window, int maxBits, std::span<Tone> out) {
  for (size_t n = 0; n < kToneWindow; ++n) spectrum_[n] = window[n] * shift_[n];
  fft_.forward(spectrum_);
  const int top = kMaxTonePosition;
  for (int f = 0; f <= top + 2 && f < static_cast<int>(magnitude_.size()); ++f)
    magnitude_[static_cast<size_t>(f)] = std::abs(spectrum_[static_cast<size_t>(f)]);

  std::array<Candidate, kMaxTones> best{};
  size_t count = 0;
  for (int f = kLowestPosition; f <= top; ++f) {
    const float m = magnitude_[static_cast<size_t>(f)];
    // A Hann-windowed sinusoid is a peak over its two neighbours each side; its amplitude is
    // magnitude / 1024 (the window sums to 2048).
    if (m < kMinimumAmplitude * 1024.0f) continue;
    if (m < magnitude_[static_cast<size_t>(f - 1)] || m < magnitude_[static_cast<size_t>(f - 2)] ||
        m <= magnitude_[static_cast<size_t>(f + 1)] || m <= magnitude_[static_cast<size_t>(f + 2)])
      continue;
    float around = 0.0f;
    int n = 0;
    for (int d = 4; d <= 12; ++d) {
      if (f - d >= 0) around += magnitude_[static_cast<size_t>(f - d)] * magnitude_[static_cast<size_t>(f - d)], ++n;
      if (f + d <= top + 2)
        around += magnitude_[static_cast<size_t>(f + d)] * magnitude_[static_cast<size_t>(f + d)], ++n;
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

  // Amplitudes: a tone alone where the sinusoid sits near its grid position, a fitted pair
  // where a neighbour holds much of it.
  struct Fitted {
    int position;
    std::complex<double> amplitude;  // of cos(w n + phase) from the window start
    float score;
    int partner;  // index of the pair's other tone, or -1
    int exponent;
    int phase;
    bool present;
  };
  std::array<Fitted, 2 * kMaxTones> fitted{};
  size_t fittedCount = 0;
  auto taken = [&](int f) {
    for (size_t i = 0; i < fittedCount; ++i)
      if (fitted[i].position == f) return true;
    return false;
  };
  for (size_t i = 0; i < count; ++i) {
    const int f = best[i].position;
    if (taken(f)) continue;
    const float left = magnitude_[static_cast<size_t>(f - 1)];
    const float right = magnitude_[static_cast<size_t>(f + 1)];
    const int other = right >= left ? f + 1 : f - 1;
    const float ratio = std::max(left, right) / magnitude_[static_cast<size_t>(f)];
    if (ratio < 0.45f || other < kLowestPosition || other > kMaxTonePosition || taken(other)) {
      fitted[fittedCount++] = {
          f, 2.0 * std::complex<double>(spectrum_[static_cast<size_t>(f)]) / 2048.0, best[i].score, -1, 0, 0, true};
      continue;
    }
    // Normal equations for two grid sinusoids under the squared window: [1 g; g* 1] c = 2 Y / S.
    const std::complex<double> yf = squaredTransform(f);
    const std::complex<double> yo = squaredTransform(other);
    const std::complex<double> g = other > f ? neighbour_ : std::conj(neighbour_);
    const double det = 1.0 - std::norm(g);
    const double scale = 2.0 / squaredSum_;
    const int at = static_cast<int>(fittedCount);
    fitted[fittedCount++] = {f, scale * (yf - g * yo) / det, best[i].score, at + 1, 0, 0, true};
    fitted[fittedCount++] = {other, scale * (yo - std::conj(g) * yf) / det, best[i].score * 0.99f, at, 0, 0, true};
  }

  // Quantisation: level on the 3 dB grid and phase in eighths of a turn, each tone of a pair
  // chosen jointly (either may be left out) to minimise the pair's error under the squared
  // window, whose Gram matrix is [1 g; g* 1]; the quantisation errors of neighbours then partly
  // cancel.
  struct Option {
    int exponent;
    int phase;
    bool present;
    std::complex<double> value;
  };
  using Options = std::array<Option, 10>;
  // Leaving the tone out, then the levels and phases on either side of the target's nearest.
  auto options = [&](int position, std::complex<double> target, Options& out) {
    const double gain = ToneSynthesizer::gain(position);
    size_t n = 0;
    out[n++] = {0, 0, false, {}};
    const int k0 = exponentFor(static_cast<float>(std::abs(target)) / static_cast<float>(gain));
    const long c0 = std::lround(std::arg(target) / (std::numbers::pi / 4.0) - 6.0);
    for (int k = std::max(0, k0 - 1); k <= std::min(kMaxLevelIndexForTones, k0 + 1); ++k)
      for (long c = c0 - 1; c <= c0 + 1; ++c) {
        const double psi = static_cast<double>(c + 6) * std::numbers::pi / 4.0;
        out[n++] = {k, static_cast<int>(((c % 8) + 8) % 8), true, gain * levelAmplitude(k) * std::polar(1.0, psi)};
      }
    return n;
  };
  for (size_t i = 0; i < fittedCount; ++i) {
    Fitted& a = fitted[i];
    Options oa{};
    const size_t na = options(a.position, a.amplitude, oa);
    if (a.partner < 0) {
      double bestError = std::numeric_limits<double>::max();
      for (size_t x = 1; x < na; ++x) {
        const double e = std::norm(oa[x].value - a.amplitude);
        if (e < bestError) {
          bestError = e;
          a.exponent = oa[x].exponent;
          a.phase = oa[x].phase;
        }
      }
      continue;
    }
    if (a.partner < static_cast<int>(i)) continue;
    Fitted& b = fitted[static_cast<size_t>(a.partner)];
    Options ob{};
    const size_t nb = options(b.position, b.amplitude, ob);
    const std::complex<double> g = b.position > a.position ? neighbour_ : std::conj(neighbour_);
    double bestError = std::numeric_limits<double>::max();
    for (size_t x = 0; x < na; ++x) {
      const std::complex<double> da = oa[x].value - a.amplitude;
      for (size_t y = 0; y < nb; ++y) {
        const std::complex<double> db = ob[y].value - b.amplitude;
        const double e = std::norm(da) + std::norm(db) + 2.0 * (std::conj(da) * g * db).real();
        if (e < bestError) {
          bestError = e;
          a.exponent = oa[x].exponent;
          a.phase = oa[x].phase;
          a.present = oa[x].present;
          b.exponent = ob[y].exponent;
          b.phase = ob[y].phase;
          b.present = ob[y].present;
        }
      }
    }
  }
  fittedCount = static_cast<size_t>(std::remove_if(fitted.begin(), fitted.begin() + static_cast<long>(fittedCount),
                                                   [](const Fitted& t) { return !t.present; }) -
                                    fitted.begin());

  // Drop the weakest until the list fits the budget.
  std::sort(fitted.begin(), fitted.begin() + static_cast<long>(fittedCount),
            [](const Fitted& a, const Fitted& b) { return a.score > b.score; });
  size_t chosen = std::min(fittedCount, out.size());
  for (;;) {
    std::array<Fitted, 2 * kMaxTones> list{};
    std::copy(fitted.begin(), fitted.begin() + static_cast<long>(chosen), list.begin());
    std::sort(list.begin(), list.begin() + static_cast<long>(chosen),
              [](const Fitted& a, const Fitted& b) { return a.position < b.position; });
    int bits = 8;  // the closing code and byte rounding
    int previous = -1;
    for (size_t i = 0; i < chosen; ++i) {
      Tone& t = out[i];
      t.position = list[i].position;
      t.exponent = list[i].exponent;
      t.phase = list[i].phase;
      bits += toneBits(previous, t);
      previous = t.position;
    }
    if (bits <= maxBits || chosen == 0) break;
    --chosen;
  }
  previousCount_ = chosen;
  for (size_t i = 0; i < chosen; ++i) previous_[i] = out[i].position;
  return chosen;
}

}  // namespace orva::codecs::qdm2
