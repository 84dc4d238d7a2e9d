#include "codecs/qdm2/envelope.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace orva::codecs::qdm2 {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Picks start level, runs and diffs for one row by dynamic programming over the eight
// positions; each run's end point lies within one step of its target and the interior follows
// the decoder's truncating interpolation.
void codeRow(const std::array<int, kGroups>& target, float weight, RowCode& code, std::array<int, kGroups>& decoded) {
  std::array<int, kGroups> t{};
  for (int i = 0; i < kGroups; ++i) t[static_cast<size_t>(i)] = std::clamp(target[static_cast<size_t>(i)], 0, 63);
  constexpr int kChoices = 3;
  auto value = [&](int p, int c) { return std::clamp(t[static_cast<size_t>(p)] + c - 1, 0, 63); };
  float cost[kGroups][kChoices];
  int fromPos[kGroups][kChoices];
  int fromChoice[kGroups][kChoices];
  for (auto& row : cost) std::fill(std::begin(row), std::end(row), kInfinity);
  for (int c = 0; c < kChoices; ++c) {
    const int v = value(0, c);
    cost[0][c] = static_cast<float>(levelCode().cost(static_cast<unsigned>(v))) +
                 weight * static_cast<float>(std::abs(v - t[0]));
    fromPos[0][c] = -1;
    fromChoice[0][c] = -1;
  }
  for (int p = 0; p < kGroups - 1; ++p)
    for (int a = 0; a < kChoices; ++a) {
      if (cost[p][a] == kInfinity) continue;
      const int va = value(p, a);
      for (int run = 1; p + run < kGroups; ++run) {
        const int q = p + run;
        const float runBits = static_cast<float>(runCode().cost(static_cast<unsigned>(run - 1)));
        for (int b = 0; b < kChoices; ++b) {
          const int vb = value(q, b);
          const int d = vb - va;
          float c = cost[p][a] + runBits + static_cast<float>(diffCode().cost(signedToUnsigned(d)));
          for (int k = 1; k <= run; ++k)
            c += weight * static_cast<float>(std::abs(va + (k * d) / run - t[static_cast<size_t>(p + k)]));
          if (c < cost[q][b]) {
            cost[q][b] = c;
            fromPos[q][b] = p;
            fromChoice[q][b] = a;
          }
        }
      }
    }
  int best = 0;
  for (int c = 1; c < kChoices; ++c)
    if (cost[kGroups - 1][c] < cost[kGroups - 1][best]) best = c;
  // Walk back to collect the end points.
  std::array<int, kGroups> pos{};
  std::array<int, kGroups> val{};
  int n = 0;
  for (int p = kGroups - 1, c = best; p >= 0;) {
    pos[static_cast<size_t>(n)] = p;
    val[static_cast<size_t>(n)] = value(p, c);
    ++n;
    const int pp = fromPos[p][c];
    const int pc = fromChoice[p][c];
    p = pp;
    c = pc;
  }
  std::reverse(pos.begin(), pos.begin() + n);
  std::reverse(val.begin(), val.begin() + n);
  code.level = val[0];
  code.segments = n - 1;
  decoded[0] = val[0];
  for (int s = 0; s + 1 < n; ++s) {
    const int run = pos[static_cast<size_t>(s + 1)] - pos[static_cast<size_t>(s)];
    const int d = val[static_cast<size_t>(s + 1)] - val[static_cast<size_t>(s)];
    code.runs[static_cast<size_t>(s)] = static_cast<uint8_t>(run);
    code.diffs[static_cast<size_t>(s)] = static_cast<int8_t>(d);
    for (int k = 1; k <= run; ++k)
      decoded[static_cast<size_t>(pos[static_cast<size_t>(s)] + k)] = val[static_cast<size_t>(s)] + (k * d) / run;
  }
}

void writeRow(BitWriter& writer, const RowCode& code) {
  levelCode().write(writer, static_cast<unsigned>(code.level));
  for (int s = 0; s < code.segments; ++s) {
    runCode().write(writer, code.runs[static_cast<size_t>(s)] - 1u);
    diffCode().write(writer, signedToUnsigned(code.diffs[static_cast<size_t>(s)]));
  }
}

int baseIndex(const Envelope& e, int band, int group) {
  const BandRows& br = bandRows(e.coeffSelect)[static_cast<size_t>(band)];
  const int low = e.rows[br.row][static_cast<size_t>(group)];
  const int high = br.row + 1 < kMaxRows ? e.rows[br.row + 1u][static_cast<size_t>(group)] : 0;
  int tmp = static_cast<int>(static_cast<int8_t>(high)) * br.weightHigh +
            static_cast<int>(static_cast<int8_t>(low)) * br.weightLow;
  if (tmp < 0) tmp += 0xff;
  return static_cast<int8_t>((tmp / 256) & 0xff);
}

// Bands 4..14: final = base + 32 - mid - hi2; band 15 has no mid and gets base + 16 - hi2.
constexpr int kMaxOffsetValue = 60;

// Each step is 3 dB: a few steps off cost about linearly, many cost far more (a band 40 dB
// too loud is a fault, not an approximation), and too loud costs twice as much as too quiet.
float levelPenalty(int final, int target, float weight) {
  if (final > kMaxLevelIndex) return kInfinity;
  if (target < 0 && final < 0) return 0.0f;
  const int err = std::max(final, -1) - std::max(target, -1);
  const float a = static_cast<float>(std::abs(err));
  return weight * (a + a * a * 0.25f) * (err > 0 ? 2.0f : 1.0f);
}

}  // namespace

void chooseEnvelope(const std::array<std::array<int, kGroups>, kBands>& target, const std::array<float, kBands>& weight,
                    int coeffSelect, Envelope& out) {
  out.coeffSelect = coeffSelect;
  for (auto& r : out.rows) r.fill(0);
  const int rows = envelopeRows(coeffSelect);
  auto rowFromBand = [&](int row, int band, float w) {
    codeRow(target[static_cast<size_t>(band)], w, out.rowCodes[static_cast<size_t>(row)],
            out.rows[static_cast<size_t>(row)]);
  };
  if (coeffSelect == 1) {
    rowFromBand(0, 0, weight[0]);
    rowFromBand(1, 1, weight[1]);
    rowFromBand(2, 2, weight[2]);
    // Band 3 mixes rows 2 and 3 (171/85) and has no offsets of its own: aim row 3 so the mix hits it.
    std::array<int, kGroups> t3{};
    for (int g = 0; g < kGroups; ++g)
      t3[static_cast<size_t>(g)] =
          (256 * std::max(target[3][static_cast<size_t>(g)], 0) - 171 * out.rows[2][static_cast<size_t>(g)] + 42) / 85;
    codeRow(t3, weight[3] * 0.33f, out.rowCodes[3], out.rows[3]);
    rowFromBand(4, 8, weight[8] * 0.5f);
    rowFromBand(5, 15, weight[15] * 0.5f);
  } else {
    for (int r = 0; r < 4; ++r) rowFromBand(r, r, weight[static_cast<size_t>(r)]);
    rowFromBand(4, 4, weight[4] * 0.5f);
    rowFromBand(5, 6, weight[6] * 0.5f);
    rowFromBand(6, 9, weight[9] * 0.5f);
    rowFromBand(7, 13, weight[13] * 0.5f);
  }
  (void)rows;

  for (int band = 4; band < kBands; ++band) {
    const auto& t = target[static_cast<size_t>(band)];
    const float w = weight[static_cast<size_t>(band)];
    std::array<int, kGroups> base{};
    for (int g = 0; g < kGroups; ++g) base[static_cast<size_t>(g)] = baseIndex(out, band, g);
    float bestCost = kInfinity;
    int bestHi2 = 16;
    std::array<int, kGroups> bestMid{};
    bestMid.fill(16);
    for (int hi2 = 0; hi2 <= kMaxOffsetValue; ++hi2) {
      float c = static_cast<float>(hi2Code().cost(static_cast<unsigned>(hi2)));
      std::array<int, kGroups> mids{};
      if (band == kBands - 1) {
        for (int g = 0; g < kGroups && c < bestCost; ++g)
          c += levelPenalty(base[static_cast<size_t>(g)] + 16 - hi2, t[static_cast<size_t>(g)], w);
      } else {
        for (int g = 0; g < kGroups && c < bestCost; ++g) {
          const int b = base[static_cast<size_t>(g)];
          const int exact = std::clamp(b + 32 - hi2 - std::max(t[static_cast<size_t>(g)], -1), 0, kMaxOffsetValue);
          float bestM = kInfinity;
          int chosen = 16;
          auto consider = [&](int m) {
            const float mc = static_cast<float>(midCode().cost(static_cast<unsigned>(m))) +
                             levelPenalty(b + 32 - m - hi2, t[static_cast<size_t>(g)], w);
            if (mc < bestM) {
              bestM = mc;
              chosen = m;
            }
          };
          consider(exact);
          for (int m = 11; m <= 22; ++m) consider(m);
          if (exact < kMaxOffsetValue) consider(exact + 1);
          if (exact > 0) consider(exact - 1);
          c += bestM;
          mids[static_cast<size_t>(g)] = chosen;
        }
      }
      if (c < bestCost) {
        bestCost = c;
        bestHi2 = hi2;
        bestMid = mids;
      }
    }
    out.hi2[static_cast<size_t>(band - 4)] = bestHi2;
    if (band < kBands - 1) out.mid[static_cast<size_t>(band - 4)] = bestMid;
  }
}

void decodeLevels(const Envelope& e, LevelIndices& out) {
  for (int band = 0; band < kBands; ++band)
    for (int g = 0; g < kGroups; ++g) {
      const int base = baseIndex(e, band, g);
      int tmp = base;
      if (band >= 4) {
        const int hi2 = static_cast<int8_t>(e.hi2[static_cast<size_t>(band - 4)]);
        const int mid = band < kBands - 1
                            ? static_cast<int8_t>(e.mid[static_cast<size_t>(band - 4)][static_cast<size_t>(g)] - 32)
                            : -16;
        tmp = base - mid - hi2;
      }
      for (int u = 0; u < 8; ++u) out[static_cast<size_t>(band)][static_cast<size_t>(8 * g + u)] = tmp;
    }
}

void writeType9(BitWriter& writer, const Envelope& e) {
  for (int r = 1; r < envelopeRows(e.coeffSelect); ++r) writeRow(writer, e.rowCodes[static_cast<size_t>(r)]);
}

size_t writeType10(BitWriter& writer, const Envelope& e) {
  writeRow(writer, e.rowCodes[0]);
  // Row 0 is kept only when 16 bits are left after it: they hold the hi1 flags, all clear.
  writer.put(0, 16);
  const size_t rowsEnd = writer.bitCount();

  // Then hi2 for bands 4..15 and mid for bands 4..14 by eight groups, each read only while 16
  // bits are left. A hi2 never read leaves its band at the base level, as does a read hi2 whose
  // mids are never read: trailing neutral values (16) need not be sent.
  constexpr int kHi2Count = kBands - 4;
  constexpr int kMidCount = (kBands - 5) * kGroups;
  auto isNeutral = [&](int k) {
    if (k < kHi2Count) {
      if (e.hi2[static_cast<size_t>(k)] != 16) return false;
      if (k == kBands - 5) return true;  // band 15 has no mids
      for (int g = 0; g < kGroups; ++g)
        if (e.mid[static_cast<size_t>(k)][static_cast<size_t>(g)] != 16) return false;
      return true;
    }
    const int m = k - kHi2Count;
    return e.mid[static_cast<size_t>(m / kGroups)][static_cast<size_t>(m % kGroups)] == 16;
  };
  auto write = [&](int k) {
    if (k < kHi2Count) {
      hi2Code().write(writer, static_cast<unsigned>(e.hi2[static_cast<size_t>(k)]));
    } else {
      const int m = k - kHi2Count;
      midCode().write(writer,
                      static_cast<unsigned>(e.mid[static_cast<size_t>(m / kGroups)][static_cast<size_t>(m % kGroups)]));
    }
  };
  int last = -1;
  for (int k = 0; k < kHi2Count + kMidCount; ++k)
    if (!isNeutral(k)) last = k;
  size_t lastStart = 0;
  for (int k = 0; k <= last; ++k) {
    lastStart = writer.bitCount();
    write(k);
  }
  size_t bytes = (rowsEnd + 7) / 8;
  if (last >= 0) bytes = std::max(bytes, (lastStart + 16 + 7) / 8);
  // The decoder goes on reading while 16 bits are left: give it the values it will read there.
  for (int k = last + 1; k < kHi2Count + kMidCount && bytes * 8 >= writer.bitCount() + 16; ++k) write(k);
  return bytes;
}

}  // namespace orva::codecs::qdm2
