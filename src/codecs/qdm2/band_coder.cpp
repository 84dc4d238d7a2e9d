#include "codecs/qdm2/band_coder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/qdm2/vlc.h"

namespace orva::codecs::qdm2 {

namespace {

// Bits the decoder wants left before reading one group, per method (FFmpeg
// synthfilt_build_sb_samples).
int threshold(int method) {
  switch (method) {
    case 34: return 7;
    case 30: return 4;
    case 24: return 7;
    case 16: return 10;
    default: return 1;
  }
}

constexpr float kTernary[3] = {-kTernaryLevel, 0.0f, kTernaryLevel};

float methodTenValue(int band, int slot, bool negative) {
  float f = kBinaryLevel;
  if (negative) f = -f;
  f = static_cast<float>(f - methodTenNoise()[static_cast<size_t>(((band + 1) * (slot + 1)) & 127)] * 9.0 / 40.0);
  return f;
}

int nearestTernary(float t) { return t > 0.46f ? 2 : (t < -0.46f ? 0 : 1); }
int nearestQuinary(float t) { return std::clamp(static_cast<int>(std::lround(t * 2.0f)) + 2, 0, 4); }
int nearestType30(float t) {
  int best = 0;
  float bestErr = std::numeric_limits<float>::max();
  for (int i = 0; i < 8; ++i) {
    const float e = std::fabs(kType30Values[static_cast<size_t>(i)] - t);
    if (e < bestErr) {
      bestErr = e;
      best = i;
    }
  }
  return best;
}

float normalised(const BandInput& in, int slot) {
  const float a = in.amplitudes[slot / 2];
  return a > 0.0f ? in.samples[slot] / a : 0.0f;
}

struct DpcmPlan {
  int exponent = 0;
  int first = 16;
};

// Tries each step exponent with the predictor run closed-loop as the decoder runs it.
DpcmPlan planDpcm(const BandInput& in) {
  DpcmPlan best;
  double bestErr = std::numeric_limits<double>::max();
  const float t0 = normalised(in, 0);
  const int first = std::clamp(static_cast<int>(std::lround(t0 * 15.0f + 16.0f)), 0, 31);
  for (int e = 0; e < 4; ++e) {
    const float div = static_cast<float>(1 << e);
    float pred = (static_cast<float>(first) - 16.0f) / 15.0f;
    double err = 0.0;
    for (int j = 1; j < kSlots; ++j) {
      const float a = in.amplitudes[j / 2];
      if (a <= 0.0f) continue;
      const float t = in.samples[j] / a;
      float bestV = pred;
      float bestE = std::numeric_limits<float>::max();
      for (float d : kType34Deltas) {
        const float v = d / div + pred;
        const float er = std::fabs(v - t);
        if (er < bestE) {
          bestE = er;
          bestV = v;
        }
      }
      pred = bestV;
      err += static_cast<double>(bestE) * bestE * a * a;
    }
    if (err < bestErr) {
      bestErr = err;
      best.exponent = e;
      best.first = first;
    }
  }
  return best;
}

}  // namespace

BandResult encodeBand(BitWriter& w, const BandInput& in, size_t limitBits) {
  BandResult result;
  auto left = [&]() -> long { return static_cast<long>(limitBits) - static_cast<long>(w.bitCount()); };
  auto startGroup = [&](int method) {
    if (left() < threshold(method)) return false;
    result.requiredEnd = std::max(result.requiredEnd, w.bitCount() + static_cast<size_t>(threshold(method)));
    return true;
  };
  const int method = in.method;

  // Zero coding only changes how method-16 groups are written; decide it from the full band.
  bool zeroCoding = false;
  if (method == 16) {
    int zeroBits = 0;
    for (int j = 0; j < kSlots; ++j) zeroBits += nearestTernary(normalised(in, j)) == 1 ? 1 : 2;
    zeroCoding = zeroBits < 26 * 8;
  }
  if (left() < 1) return result;
  w.put(zeroCoding ? 1 : 0, 1);

  switch (method) {
    case 34: {
      const DpcmPlan plan = planDpcm(in);
      const float div = static_cast<float>(1 << plan.exponent);
      float pred = 0.0f;
      for (int j = 0; j < kSlots; ++j) {
        if (!startGroup(34)) return result;
        if (j == 0) {
          w.put(static_cast<uint32_t>(plan.exponent), 2);
          w.put(static_cast<uint32_t>(plan.first), 5);
          pred = (static_cast<float>(plan.first) - 16.0f) / 15.0f;
        } else {
          const float t = in.amplitudes[j / 2] > 0.0f ? normalised(in, j) : pred;
          int bestD = 4;
          float bestE = std::numeric_limits<float>::max();
          for (int d = 0; d < 9; ++d) {
            const float er = std::fabs(kType34Deltas[static_cast<size_t>(d)] / div + pred - t);
            if (er < bestE) {
              bestE = er;
              bestD = d;
            }
          }
          type34Code().write(w, static_cast<unsigned>(bestD));
          pred = kType34Deltas[static_cast<size_t>(bestD)] / div + pred;
        }
        result.slotsCoded = j + 1;
      }
      break;
    }
    case 30: {
      for (int j = 0; j < kSlots; ++j) {
        if (!startGroup(30)) return result;
        int index = nearestType30(normalised(in, j));
        const long room = left();
        if (type30Code().cost(static_cast<unsigned>(index)) > room) {
          // Only the shortest codes fit in the last bits; take the nearest of those.
          float bestE = std::numeric_limits<float>::max();
          for (int i = 0; i < 8; ++i) {
            if (type30Code().cost(static_cast<unsigned>(i)) > room) continue;
            const float er = std::fabs(kType30Values[static_cast<size_t>(i)] - normalised(in, j));
            if (er < bestE) {
              bestE = er;
              index = i;
            }
          }
        }
        type30Code().write(w, static_cast<unsigned>(index));
        result.slotsCoded = j + 1;
      }
      break;
    }
    case 24: {
      for (int j = 0; j < kSlots; j += 3) {
        if (!startGroup(24)) return result;
        int code = 0;
        for (int k = 0; k < 3; ++k) {
          const int digit = j + k < kSlots ? nearestQuinary(normalised(in, j + k)) : 2;
          code = code * 5 + digit;
        }
        w.put(static_cast<uint32_t>(code), 7);
        result.slotsCoded = std::min(j + 3, kSlots);
      }
      break;
    }
    case 16: {
      for (int j = 0; j < kSlots; j += 5) {
        if (!startGroup(16)) return result;
        if (zeroCoding) {
          for (int k = 0; k < 5 && j + k < kSlots; ++k) {
            const int digit = nearestTernary(normalised(in, j + k));
            if (digit == 1) {
              w.put(0, 1);
            } else {
              w.put(1, 1);
              w.put(digit == 2 ? 1 : 0, 1);
            }
          }
        } else {
          int code = 0;
          for (int k = 0; k < 5; ++k) {
            const int digit = j + k < kSlots ? nearestTernary(normalised(in, j + k)) : 1;
            code = code * 3 + digit;
          }
          w.put(static_cast<uint32_t>(code), 8);
        }
        result.slotsCoded = std::min(j + 5, kSlots);
      }
      break;
    }
    default: {
      for (int j = 0; j < kSlots; ++j) {
        if (!startGroup(10)) return result;
        const float t = normalised(in, j);
        const float plus = methodTenValue(in.band, j, false);
        const float minus = methodTenValue(in.band, j, true);
        const bool negative = std::fabs(minus - t) < std::fabs(plus - t);
        w.put(negative ? 1 : 0, 1);
        result.slotsCoded = j + 1;
      }
      break;
    }
  }
  return result;
}

namespace {

// Nearest reachable value times the amplitude, squared error, for the non-predictive methods.
float slotError(int method, int band, int slot, float x, float amp) {
  const float t = x / amp;
  float v;
  switch (method) {
    case 30: v = kType30Values[static_cast<size_t>(nearestType30(t))]; break;
    case 24: v = (static_cast<float>(nearestQuinary(t)) - 2.0f) * 0.5f; break;
    case 16: v = kTernary[nearestTernary(t)]; break;
    case 34: v = std::clamp(t, -1.1f, 1.1f); break;
    default: {
      const float plus = methodTenValue(band, slot, false);
      const float minus = methodTenValue(band, slot, true);
      v = std::fabs(minus - t) < std::fabs(plus - t) ? minus : plus;
      break;
    }
  }
  const float e = x - v * amp;
  return e * e;
}

int indexAtLeast(float amplitude) {
  for (int k = 0; k <= 46; ++k)
    if (levelAmplitude(k) >= amplitude) return k;
  return 46;
}

}  // namespace

void codedTargets(const BandInput& in, std::array<int, kGroups>& out) {
  // The largest magnitude each method reaches at unit level (method 10: 0.81 plus up to 0.225
  // of its noise sequence, about 1).
  const float vmax = in.method == 16 ? kTernaryLevel : 1.0f;
  for (int g = 0; g < kGroups; ++g) {
    const float* x = in.samples + 16 * g;
    float peak = 0.0f;
    float energy = 0.0f;
    for (int j = 0; j < 16; ++j) {
      peak = std::max(peak, std::fabs(x[j]));
      energy += x[j] * x[j];
    }
    if (peak < 0.25f) {
      out[static_cast<size_t>(g)] = -1;
      continue;
    }
    const int kPeak = indexAtLeast(peak / vmax);
    if (in.method == 34) {
      out[static_cast<size_t>(g)] = kPeak;
      continue;
    }
    int best = -1;
    float bestErr = energy;
    for (int k = std::max(0, kPeak - 4); k <= std::min(46, kPeak + 1); ++k) {
      const float amp = levelAmplitude(k);
      float err = 0.0f;
      for (int j = 0; j < 16 && err < bestErr; ++j) err += slotError(in.method, in.band, 16 * g + j, x[j], amp);
      if (err < bestErr) {
        bestErr = err;
        best = k;
      }
    }
    out[static_cast<size_t>(g)] = best;
  }
}

void noiseTargets(const BandInput& in, std::array<int, kGroups>& out) {
  const float att = kNoiseAttenuation[static_cast<size_t>(in.band)];
  for (int g = 0; g < kGroups; ++g) {
    const float* x = in.samples + 16 * g;
    float energy = 0.0f;
    for (int j = 0; j < 16; ++j) energy += x[j] * x[j];
    const float rms = std::sqrt(energy / 16.0f);
    if (att <= 0.0f || rms < 0.2f) {
      out[static_cast<size_t>(g)] = -1;
      continue;
    }
    const float wanted = rms / (kNoiseRms * att);
    // Amplitudes step by about the square root of two: the first one above wanted / 2^(1/4)
    // is the nearest in the log domain.
    const int best = indexAtLeast(wanted * 0.8408964f);
    out[static_cast<size_t>(g)] = best;
  }
}

}  // namespace orva::codecs::qdm2
