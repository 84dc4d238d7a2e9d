// Measures of what a listener hears, for the QDM2 quality benchmark: short-time objective
// intelligibility (Taal, Hendriks, Heusdens, Jensen 2011) and a noise-to-mask ratio over
// critical bands with a spreading-function masking threshold. Both compare a reference with a
// processed signal already aligned sample for sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "codecs/qdm2/fft.h"

namespace orva::listener {

// Band-limited resampling by a Hann-windowed sinc, 64 taps at the lower of the two rates.
inline std::vector<double> resample(std::span<const double> x, double fromRate, double toRate) {
  const double ratio = toRate / fromRate;
  const double cutoff = 0.95 * std::min(1.0, ratio);  // of the input's Nyquist
  const int half = static_cast<int>(std::ceil(32.0 / std::min(1.0, ratio)));
  const size_t n = static_cast<size_t>(std::floor(static_cast<double>(x.size()) * ratio));
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / ratio;
    const long centre = static_cast<long>(std::floor(t));
    double sum = 0.0;
    for (long k = centre - half + 1; k <= centre + half; ++k) {
      if (k < 0 || k >= static_cast<long>(x.size())) continue;
      const double d = t - static_cast<double>(k);
      const double arg = std::numbers::pi * cutoff * d;
      const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / half);
      sum += x[static_cast<size_t>(k)] * cutoff * sinc * window;
    }
    out[i] = sum;
  }
  return out;
}

// Magnitude spectra (bins 0..size/2) of Hann frames of frameLength samples hopping by hop,
// zero-padded to fftSize.
inline std::vector<std::vector<double>> stft(std::span<const double> x, size_t frameLength, size_t hop, size_t fftSize,
                                             bool power) {
  const codecs::qdm2::Fft fft(fftSize);
  std::vector<double> window(frameLength);
  // The reference STOI window: hanning(N + 2) without its end points.
  for (size_t n = 0; n < frameLength; ++n)
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) /
                                     static_cast<double>(frameLength + 1));
  std::vector<std::vector<double>> out;
  std::vector<std::complex<float>> buffer(fftSize);
  for (size_t at = 0; at + frameLength <= x.size(); at += hop) {
    std::fill(buffer.begin(), buffer.end(), std::complex<float>{});
    for (size_t n = 0; n < frameLength; ++n) buffer[n] = static_cast<float>(x[at + n] * window[n]);
    fft.forward(buffer);
    std::vector<double> bins(fftSize / 2 + 1);
    for (size_t k = 0; k < bins.size(); ++k) {
      const double p = std::norm(std::complex<double>(buffer[k]));
      bins[k] = power ? p : std::sqrt(p);
    }
    out.push_back(std::move(bins));
  }
  return out;
}

// STOI of processed y against clean x (same rate, aligned): both resampled to 10 kHz, frames of
// 256 samples (hop 128) more than 40 dB below the loudest clean frame removed from both, 15
// one-third-octave bands from 150 Hz, 30-frame (384 ms) segments, the processed envelope scaled
// to the clean one's energy and clipped at -15 dB signal-to-distortion, then the mean
// correlation of the envelopes. 1 is identical; unrelated signals give about 0.
inline double stoi(std::span<const double> clean, std::span<const double> processed, double rate) {
  constexpr double kRate = 10000.0;
  constexpr size_t kFrame = 256, kHop = 128, kFft = 512, kSegment = 30;
  constexpr int kBands = 15;
  constexpr double kDynamicRange = 40.0, kClip = 5.623413251903491;  // 1 + 10^(15/20)
  const size_t n = std::min(clean.size(), processed.size());
  auto x = resample(clean.first(n), rate, kRate);
  auto y = resample(processed.first(n), rate, kRate);

  // Silent frames out: overlap-add of the frames kept, as the reference does.
  std::vector<double> window(kFrame);
  for (size_t i = 0; i < kFrame; ++i)
    window[i] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(kFrame + 1));
  std::vector<double> energy;
  for (size_t at = 0; at + kFrame <= x.size(); at += kHop) {
    double e = 0.0;
    for (size_t i = 0; i < kFrame; ++i) e += (x[at + i] * window[i]) * (x[at + i] * window[i]);
    energy.push_back(20.0 * std::log10(std::sqrt(e) + 1e-12));
  }
  if (energy.empty()) return 0.0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  std::vector<double> xs, ys;
  size_t kept = 0;
  for (size_t f = 0; f < energy.size(); ++f) {
    if (energy[f] < loudest - kDynamicRange) continue;
    xs.resize(kept * kHop + kFrame, 0.0);
    ys.resize(kept * kHop + kFrame, 0.0);
    for (size_t i = 0; i < kFrame; ++i) {
      xs[kept * kHop + i] += x[f * kHop + i] * window[i];
      ys[kept * kHop + i] += y[f * kHop + i] * window[i];
    }
    ++kept;
  }

  const auto X = stft(xs, kFrame, kHop, kFft, true);
  const auto Y = stft(ys, kFrame, kHop, kFft, true);
  if (X.size() < kSegment) return 0.0;
  // One-third-octave bands: bin ranges between 150 * 2^((2j - 1) / 6) and 150 * 2^((2j + 1) / 6).
  std::vector<std::pair<size_t, size_t>> bands;
  for (int j = 0; j < kBands; ++j) {
    const double lo = 150.0 * std::pow(2.0, (2.0 * j - 1.0) / 6.0), hi = 150.0 * std::pow(2.0, (2.0 * j + 1.0) / 6.0);
    auto nearestBin = [&](double f) { return static_cast<size_t>(std::lround(f / kRate * static_cast<double>(kFft))); };
    bands.emplace_back(nearestBin(lo), std::min(nearestBin(hi), kFft / 2 + 1));
  }
  auto envelope = [&](const std::vector<std::vector<double>>& S) {
    std::vector<std::vector<double>> e(kBands, std::vector<double>(S.size()));
    for (size_t m = 0; m < S.size(); ++m)
      for (int j = 0; j < kBands; ++j) {
        double sum = 0.0;
        for (size_t k = bands[static_cast<size_t>(j)].first; k < bands[static_cast<size_t>(j)].second; ++k)
          sum += S[m][k];
        e[static_cast<size_t>(j)][m] = std::sqrt(sum);
      }
    return e;
  };
  const auto ex = envelope(X);
  const auto ey = envelope(Y);
  double total = 0.0;
  size_t count = 0;
  for (size_t m = kSegment; m <= X.size(); ++m)
    for (int j = 0; j < kBands; ++j) {
      const double* a = ex[static_cast<size_t>(j)].data() + (m - kSegment);
      const double* b = ey[static_cast<size_t>(j)].data() + (m - kSegment);
      double na = 0.0, nb = 0.0;
      for (size_t i = 0; i < kSegment; ++i) {
        na += a[i] * a[i];
        nb += b[i] * b[i];
      }
      const double scale = nb > 0.0 ? std::sqrt(na / nb) : 0.0;
      double c[kSegment];
      double ma = 0.0, mc = 0.0;
      for (size_t i = 0; i < kSegment; ++i) {
        c[i] = std::min(b[i] * scale, a[i] * kClip);
        ma += a[i];
        mc += c[i];
      }
      ma /= kSegment;
      mc /= kSegment;
      double sab = 0.0, saa = 0.0, scc = 0.0;
      for (size_t i = 0; i < kSegment; ++i) {
        sab += (a[i] - ma) * (c[i] - mc);
        saa += (a[i] - ma) * (a[i] - ma);
        scc += (c[i] - mc) * (c[i] - mc);
      }
      total += sab / (std::sqrt(saa * scc) + 1e-12);
      ++count;
    }
  return count > 0 ? total / static_cast<double>(count) : 0.0;
}

// Noise-to-mask ratio in dB of processed y against reference x (aligned, same rate): 2048-point
// Hann frames hopping by 1024; the reference's power per critical band (one Bark wide) spread
// over the bands by the Schroeder spreading function and lowered by an offset that moves from
// 14.5 + z dB for tonal frames to 5.5 dB for noise-like ones (by spectral flatness) is the mask;
// the noise is the power of x - y per band. Per frame the mean over bands of noise / mask, in
// dB, averaged over the frames no more than 50 dB below the loudest. Lower is better; below 0
// the noise is masked on average.
inline double noiseToMaskDb(std::span<const double> reference, std::span<const double> processed, double rate) {
  constexpr size_t kFft = 2048, kHop = 1024;
  const size_t n = std::min(reference.size(), processed.size());
  std::vector<double> error(n);
  for (size_t i = 0; i < n; ++i) error[i] = reference[i] - processed[i];
  const auto X = stft(reference.first(n), kFft, kHop, kFft, true);
  const auto E = stft(error, kFft, kHop, kFft, true);
  auto bark = [](double f) { return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)); };
  const size_t bins = kFft / 2 + 1;
  std::vector<int> bandOf(bins);
  int bandCount = 0;
  for (size_t k = 0; k < bins; ++k) {
    bandOf[k] = static_cast<int>(bark(static_cast<double>(k) * rate / kFft));
    bandCount = std::max(bandCount, bandOf[k] + 1);
  }
  std::vector<double> spreading(static_cast<size_t>(2 * bandCount));
  for (int d = -bandCount + 1; d < bandCount; ++d) {
    const double dz = d + 0.474;
    spreading[static_cast<size_t>(d + bandCount)] =
        std::pow(10.0, (15.81 + 7.5 * dz - 17.5 * std::sqrt(1.0 + dz * dz)) / 10.0);
  }
  std::vector<double> frameEnergy(X.size());
  for (size_t m = 0; m < X.size(); ++m)
    for (double p : X[m]) frameEnergy[m] += p;
  const double loudest = frameEnergy.empty() ? 0.0 : *std::max_element(frameEnergy.begin(), frameEnergy.end());
  double total = 0.0;
  size_t frames = 0;
  std::vector<double> ex(static_cast<size_t>(bandCount)), en(static_cast<size_t>(bandCount));
  for (size_t m = 0; m < X.size(); ++m) {
    if (frameEnergy[m] <= 0.0 || frameEnergy[m] < loudest * 1e-5) continue;
    std::fill(ex.begin(), ex.end(), 0.0);
    std::fill(en.begin(), en.end(), 0.0);
    double logSum = 0.0, sum = 0.0;
    for (size_t k = 1; k < bins; ++k) {
      ex[static_cast<size_t>(bandOf[k])] += X[m][k];
      en[static_cast<size_t>(bandOf[k])] += E[m][k];
      logSum += std::log10(X[m][k] + 1e-9);
      sum += X[m][k];
    }
    const double flatnessDb =
        10.0 * (logSum / static_cast<double>(bins - 1) - std::log10(sum / static_cast<double>(bins - 1)));
    const double tonality = std::min(1.0, flatnessDb / -60.0);
    double ratio = 0.0;
    for (int b = 0; b < bandCount; ++b) {
      double spread = 0.0;
      for (int i = 0; i < bandCount; ++i)
        spread += ex[static_cast<size_t>(i)] * spreading[static_cast<size_t>(b - i + bandCount)];
      const double offsetDb = tonality * (14.5 + b) + (1.0 - tonality) * 5.5;
      // A floor 90 dB below the loudest frame stands in for the threshold in quiet.
      const double mask = std::max(spread * std::pow(10.0, -offsetDb / 10.0), loudest * 1e-9);
      ratio += en[static_cast<size_t>(b)] / mask;
    }
    total += 10.0 * std::log10(ratio / bandCount + 1e-12);
    ++frames;
  }
  return frames > 0 ? total / static_cast<double>(frames) : 0.0;
}

}  // namespace orva::listener
