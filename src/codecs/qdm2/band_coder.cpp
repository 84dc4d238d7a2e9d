/*
 * Codes one band of 128 samples into a bit stream, and picks the amplitude levels that suit such
 * coding. encodeBand divides each sample by its unit's amplitude, chooses a value the band's
 * method can express and writes its code, stopping at the first group that fails the decoder's
 * bits-left test. Method 34 is planned over the whole band before its first group is written; the
 * other methods choose each slot's value on its own. codedTargets and noiseTargets read the
 * samples but not the amplitudes, so they can run before the amplitudes are settled.
 */
#include "codecs/qdm2/band_coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "codecs/qdm2/vlc.h"

namespace orva::codecs::qdm2 {

namespace {

// Bits the decoder wants left before reading one group, per method (FFmpeg
// synthfilt_build_sb_samples).
int threshold(int method) {
  // For methods 24, 16 and 10 this covers the largest group: 7 bits, five zero-coded slots of 2
  // bits, and 1 sign bit. Method 34's 7 is its 2-bit exponent plus the 5-bit first value. A method
  // 30 code can need more than 4, so encodeBand checks its cost again.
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
  // The noise is subtracted whichever the sign, so the two candidates are not mirror images and
  // callers must compute both. The sum is formed in double and rounded to float once.
  f = static_cast<float>(f - methodTenNoise()[static_cast<size_t>(((band + 1) * (slot + 1)) & 127)] * 9.0 / 40.0);
  return f;
}

// The result indexes kTernary; exactly 0.46 either way still counts as zero.
int nearestTernary(float t) { return t > 0.46f ? 2 : (t < -0.46f ? 0 : 1); }
// Digit d stands for (d - 2) / 2: t = 0.3 rounds to 1 and gives digit 3, which is 0.5.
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

// Two neighbouring slots share one amplitude, hence slot / 2. A zero amplitude gives 0 instead of
// a division by zero.
float normalised(const BandInput& in, int slot) {
  const float a = in.amplitudes[slot / 2];
  return a > 0.0f ? in.samples[slot] / a : 0.0f;
}

// What method 34 has to send: the step exponent, the 5-bit first value, and an index into
// kType34Deltas for each later slot.
struct DpcmPlan {
  int exponent = 0;
  int first = 16;
  std::array<uint8_t, kSlots> deltas{};  // slots 1..127
};

// The DPCM band is searched over its step exponent and, per exponent, by keeping the best few
// paths slot by slot (an M-algorithm): a greedy choice can leave the predictor where no step
// reaches the next samples. The predictor runs closed-loop in the decoder's float arithmetic.
constexpr int kDpcmPaths = 4;

DpcmPlan planDpcm(const BandInput& in) {
  struct Path {
    float pred;
    double cost;
  };
  // Survivor q of slot j came from survivor parent[j][q] of slot j - 1 by step choice[j][q]. Both
  // arrays are reused for each exponent, so a winning path must be read back before the next pass
  // overwrites it.
  std::array<std::array<uint8_t, kDpcmPaths>, kSlots> parent{};
  std::array<std::array<uint8_t, kDpcmPaths>, kSlots> choice{};
  DpcmPlan best;
  double bestCost = std::numeric_limits<double>::max();
  const float a0 = in.amplitudes[0];
  const float t0 = normalised(in, 0);
  // A first value u means (u - 16) / 15. For t0 = 0.5 the sum is 23.5, which rounds to 24 and
  // decodes as 0.533; 23 and 25 are tried too.
  const int nearest = std::clamp(static_cast<int>(std::lround(t0 * 15.0f + 16.0f)), 0, 31);
  for (int e = 0; e < 4; ++e) {
    // Steps are divided by 1, 2, 4 or 8, so a larger exponent gives finer steps but a shorter
    // reach.
    const float div = static_cast<float>(1 << e);
    std::array<Path, kDpcmPaths> paths{};
    int count = 0;
    std::array<int, kDpcmPaths> firsts{};
    for (int u = std::max(0, nearest - 1); u <= std::min(31, nearest + 1); ++u) {
      const float x = (static_cast<float>(u) - 16.0f) / 15.0f;
      firsts[static_cast<size_t>(count)] = u;
      // Scaling by the amplitude puts costs in squared sample units, so loud units weigh more than
      // quiet ones.
      paths[static_cast<size_t>(count++)] = {x, static_cast<double>((x - t0) * (x - t0)) * a0 * a0};
    }
    for (int j = 1; j < kSlots; ++j) {
      const float a = in.amplitudes[j / 2];
      const float t = a > 0.0f ? in.samples[j] / a : 0.0f;
      // Each path tries the three steps nearest its ideal one; the cheapest distinct predictors
      // survive, kept in order by insertion.
      std::array<Path, kDpcmPaths> kept{};
      std::array<int, kDpcmPaths> keptFrom{};
      int keptCount = 0;
      for (int k = 0; k < count; ++k) {
        const Path& p = paths[static_cast<size_t>(k)];
        const float ideal = (t - p.pred) * div;
        // Relies on kType34Deltas ascending: centre ends at the last step not above the ideal, or
        // at 0 when none is.
        int centre = 0;
        while (centre < 8 && kType34Deltas[static_cast<size_t>(centre + 1)] <= ideal) ++centre;
        for (int d = std::max(0, centre - 1); d <= std::min(8, centre + 1); ++d) {
          const float v = kType34Deltas[static_cast<size_t>(d)] / div + p.pred;
          // With zero amplitude every step is free, since the output is silent whatever the
          // predictor does.
          const double cost = p.cost + (a > 0.0f ? static_cast<double>((v - t) * (v - t)) * a * a : 0.0);
          // kept is sorted by cost, so once it is full its last entry is the one to beat.
          if (keptCount == kDpcmPaths && cost >= kept[kDpcmPaths - 1].cost) continue;
          // Later slots depend only on the predictor, so two paths sharing one would spend two of
          // the four places on the same future.
          bool duplicate = false;
          for (int q = 0; q < keptCount && !duplicate; ++q)
            duplicate = std::fabs(kept[static_cast<size_t>(q)].pred - v) < 1e-6f;
          if (duplicate) continue;
          // Takes a free place, or the dearest entry's when full, then shifts costlier entries
          // down to keep the order.
          int at = keptCount < kDpcmPaths ? keptCount++ : kDpcmPaths - 1;
          while (at > 0 && kept[static_cast<size_t>(at - 1)].cost > cost) {
            kept[static_cast<size_t>(at)] = kept[static_cast<size_t>(at - 1)];
            keptFrom[static_cast<size_t>(at)] = keptFrom[static_cast<size_t>(at - 1)];
            --at;
          }
          kept[static_cast<size_t>(at)] = {v, cost};
          // Packs path and step into one number: path 2 with step 5 gives 23, and 23 / 9 and 23 %
          // 9 give them back.
          keptFrom[static_cast<size_t>(at)] = k * 9 + d;
        }
      }
      for (int q = 0; q < keptCount; ++q) {
        parent[static_cast<size_t>(j)][static_cast<size_t>(q)] =
            static_cast<uint8_t>(keptFrom[static_cast<size_t>(q)] / 9);
        choice[static_cast<size_t>(j)][static_cast<size_t>(q)] =
            static_cast<uint8_t>(keptFrom[static_cast<size_t>(q)] % 9);
      }
      paths = kept;
      count = keptCount;
    }
    // Index 0 is the cheapest survivor. The strict comparison keeps the smaller exponent on a tie.
    if (paths[0].cost < bestCost) {
      bestCost = paths[0].cost;
      best.exponent = e;
      // Follows the parents back from the last slot; the k left over at slot 0 tells which first
      // value the path began with.
      int k = 0;
      for (int j = kSlots - 1; j >= 1; --j) {
        best.deltas[static_cast<size_t>(j)] = choice[static_cast<size_t>(j)][static_cast<size_t>(k)];
        k = parent[static_cast<size_t>(j)][static_cast<size_t>(k)];
      }
      best.first = firsts[static_cast<size_t>(k)];
    }
  }
  return best;
}

}  // namespace

BandResult encodeBand(BitWriter& w, const BandInput& in, size_t limitBits) {
  BandResult result;
  // Signed, so a writer already past limitBits yields a negative count rather than a huge one.
  auto left = [&]() -> long { return static_cast<long>(limitBits) - static_cast<long>(w.bitCount()); };
  auto startGroup = [&](int method) {
    if (left() < threshold(method)) return false;
    // The decoder's test asks for the full threshold even when the group turns out shorter, so the
    // need is measured from the group's start.
    result.requiredEnd = std::max(result.requiredEnd, w.bitCount() + static_cast<size_t>(threshold(method)));
    return true;
  };
  const int method = in.method;

  // Zero coding only changes how method-16 groups are written; decide it from the full band.
  bool zeroCoding = false;
  if (method == 16) {
    int zeroBits = 0;
    // A zero costs 1 bit and any other value 2, against 26 groups of 8 bits. With 79 nonzero slots
    // the total is 207 and zero coding wins; with 80 it is 208 and does not.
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
          const int d = plan.deltas[static_cast<size_t>(j)];
          type34Code().write(w, static_cast<unsigned>(d));
          pred = kType34Deltas[static_cast<size_t>(d)] / div + pred;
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
          // 128 is not a multiple of 3: the last group starts at slot 126 and its third digit is
          // padded with 2, the zero level.
          const int digit = j + k < kSlots ? nearestQuinary(normalised(in, j + k)) : 2;
          // The first slot is the most significant base-5 digit: 4, 2, 0 make 110. The largest
          // code, 124, fits in 7 bits.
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
          // Zero-coded groups are not padded: the last, from slot 125, writes three slots, though
          // startGroup still asks for 10 bits.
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
            // Here the last group is padded with two zero digits. Five base-3 digits reach at most
            // 242, which fits in 8 bits.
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

// Relies on levelAmplitude not decreasing with k. An amplitude above every level gets the top
// index, 46.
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
    // The lowest level at which the method's largest value reaches the group's peak.
    const int kPeak = indexAtLeast(peak / vmax);
    // A predictive slot's error depends on the slots before it, so slotError cannot rank levels
    // here and the peak alone decides.
    if (in.method == 34) {
      out[static_cast<size_t>(g)] = kPeak;
      continue;
    }
    int best = -1;
    // The energy is the error of coding silence, so -1 stands unless some level does strictly
    // better.
    float bestErr = energy;
    // Lower levels may clip the peak yet fit the many smaller samples better. With kPeak = 10,
    // levels 6 to 11 are tried.
    for (int k = std::max(0, kPeak - 4); k <= std::min(46, kPeak + 1); ++k) {
      const float amp = levelAmplitude(k);
      float err = 0.0f;
      // Stops early once the level can no longer win, since errors only add up.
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
    // Testing att here also keeps the division below from dividing by zero.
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
