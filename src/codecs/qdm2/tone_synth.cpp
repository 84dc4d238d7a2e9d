#include "codecs/qdm2/tone_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "codecs/qdm2/tables.h"
#include "codecs/qdm2/tone_tables.h"

namespace orva::codecs::qdm2 {

namespace {

// The inverse transform's sign for the imaginary parts and its scale, as measured against
// libavcodec's output.
constexpr float kImagSign = 1.0f;
constexpr float kScale = 1.0f;

constexpr int kCutoffBins[4][2] = {{1, 2}, {-1, 0}, {-1, -2}, {0, 0}};

}  // namespace

ToneSynthesizer::ToneSynthesizer() {
  for (int i = 0; i < 512; ++i) {
    cosine_[static_cast<size_t>(i)] = static_cast<float>(std::cos(2.0 * std::numbers::pi * i / 512.0));
    sine_[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 512.0));
  }
  reset();
}

void ToneSynthesizer::reset() {
  activeCount_ = 0;
  overlap_.fill(0.0f);
}

void ToneSynthesizer::generate(Active& t) {
  touched_ = true;
  t.phase += t.phaseShift;
  const float level = kToneEnvelope[t.timeIndex] * t.level;
  const int p = t.phase & 511;
  const float re = level * cosine_[static_cast<size_t>(p)];
  const float im = level * sine_[static_cast<size_t>(p)];
  auto add = [&](int bin, float fr, float fi) {
    if (bin < 0 || bin > 128) return;
    bins_[static_cast<size_t>(2 * bin)] += re * fr;
    bins_[static_cast<size_t>(2 * bin + 1)] += im * fi;
  };
  if (t.cutoff >= 3) {
    add(t.bin, 1.0f, 1.0f);
    add(t.bin + 1, -1.0f, -1.0f);
  } else {
    const float* s = kToneSpread[t.spread];
    float f[6];
    f[1] = -s[4];
    f[0] = s[3] - s[0];
    f[2] = 1.0f - s[2] - s[3];
    f[3] = s[1] + s[4] - 1.0f;
    f[4] = s[0] - s[1];
    f[5] = s[2];
    for (int i = 0; i < 2; ++i) add(t.bin + kCutoffBins[t.cutoff][i], f[i], t.cutoff <= i ? -f[i] : f[i]);
    for (int i = 0; i < 4; ++i) add(t.bin + i, f[i + 2], f[i + 2]);
  }
  ++t.timeIndex;
}

void ToneSynthesizer::renderPacket(std::span<const Tone> tones, std::span<float> out) {
  for (int sub = 0; sub < 16; ++sub) renderSubframe(sub, tones, out.subspan(static_cast<size_t>(128 * sub), 128));
}

void ToneSynthesizer::renderSubframe(int sub, std::span<const Tone> tones, std::span<float> out) {
  {
    bins_.fill(0.0f);
    touched_ = false;
    // Tones already sounding first, then the packet's new ones at sub-frame 2.
    for (int i = 0; i < activeCount_; ++i) generate(active_[static_cast<size_t>(i)]);
    if (sub == 2) {
      for (const Tone& tone : tones) {
        if (activeCount_ >= kMaxActive) break;
        const int bin = tone.position >> 4;
        if (bin >= 126) continue;
        Active a{};
        a.level = levelAmplitude(tone.exponent);
        a.bin = bin;
        a.cutoff = bin < 2 ? bin : (bin >= 60 ? 3 : 2);
        a.spread = tone.position - (bin << 4);
        a.phase = 64 * tone.phase - (bin << 8) - 128;
        a.phaseShift = (2 * tone.position + 1) << 3;
        a.timeIndex = 0;
        active_[static_cast<size_t>(activeCount_++)] = a;
        generate(active_[static_cast<size_t>(activeCount_ - 1)]);
      }
    }
    // Tones past their 31 sub-frames stop.
    int kept = 0;
    for (int i = 0; i < activeCount_; ++i)
      if (active_[static_cast<size_t>(i)].timeIndex < 31)
        active_[static_cast<size_t>(kept++)] = active_[static_cast<size_t>(i)];
    activeCount_ = kept;

    bins_[0] *= 2.0f;
    bins_[1] = 0.0f;
    float* o = out.data();
    for (int n = 0; n < 128; ++n) o[n] = overlap_[static_cast<size_t>(n)];
    // The decoder's inverse real transform: block[n] = sum over bins of Re(X_k e^(+i 2 pi k n / 256)),
    // taken as the real part of a forward transform of the conjugated bins.
    std::array<float, 256> block{};
    if (touched_) {
      for (int k = 0; k < 128; ++k)
        spectrum_[static_cast<size_t>(k)] = {bins_[static_cast<size_t>(2 * k)],
                                             -kImagSign * bins_[static_cast<size_t>(2 * k + 1)]};
      for (int k = 128; k < 256; ++k) spectrum_[static_cast<size_t>(k)] = {0.0f, 0.0f};
      fft_.forward(spectrum_);
      for (int n = 0; n < 256; ++n) block[static_cast<size_t>(n)] = spectrum_[static_cast<size_t>(n)].real();
    }
    for (int n = 0; n < 128; ++n) o[n] += kScale * block[static_cast<size_t>(n)];
    for (int n = 0; n < 128; ++n) overlap_[static_cast<size_t>(n)] = kScale * block[static_cast<size_t>(128 + n)];
  }
}

float ToneSynthesizer::gain(int position) {
  // The spreading depends on the position within the bin and on whether the bin is below 60;
  // measure each of the 32 cases once on a unit tone: a stream of tones every 2048 samples
  // sums to its level times this gain.
  static const std::array<std::array<float, 16>, 2> table = [] {
    std::array<std::array<float, 16>, 2> t{};
    for (int high = 0; high < 2; ++high)
      for (int s = 0; s < 16; ++s) {
        const int f = (high ? 64 * 16 : 16 * 16) + s;
        ToneSynthesizer synth;
        std::array<float, 2048> out{};
        const Tone tone{f, 20, 0};
        const double w = 2.0 * std::numbers::pi * (f + 0.5) / 4096.0;
        double re = 0.0, im = 0.0;
        for (int p = 0; p < 3; ++p) {
          synth.renderPacket(p == 0 ? std::span<const Tone>(&tone, 1) : std::span<const Tone>(), out);
          for (int n = 0; n < 2048; ++n) {
            const double o = 2048.0 * p + n;
            re += out[static_cast<size_t>(n)] * std::cos(w * o);
            im += out[static_cast<size_t>(n)] * std::sin(w * o);
          }
        }
        t[static_cast<size_t>(high)][static_cast<size_t>(s)] =
            static_cast<float>(2.0 * std::sqrt(re * re + im * im) / (2048.0 * levelAmplitude(20)));
      }
    return t;
  }();
  return table[(position >> 4) >= 60 ? 1 : 0][static_cast<size_t>(position & 15)];
}

}  // namespace orva::codecs::qdm2
