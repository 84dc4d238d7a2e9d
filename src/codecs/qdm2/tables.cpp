/*
 * Holds the constant data of the codec and hands it out through small accessors. Code-length lists
 * become VlcCode objects, while the noise sequence, the level amplitudes and the full window are
 * computed from a seed, a formula or half a table. Each derived object is a function-local static,
 * built on the first call and shared from then on, so callers need no setup order and get
 * references that last until program exit. Band weights, coding methods and sample values are
 * plain constants picked by a selector or an index.
 */
#include "codecs/qdm2/tables.h"

namespace orva::codecs::qdm2 {

namespace {

constexpr int16_t E = kEscape;

// Entries pair a value with its code length in bits. The lengths fill the code space exactly: the
// sum of 2^-length over the table is 1, so one length can't change without another changing to
// match. Values 0 to 22 all have an entry.
constexpr VlcEntry kLevel[] = {{11, 4}, {16, 4}, {0, 6},  {7, 6},   {8, 5},  {19, 7}, {2, 7},  {4, 6},
                               {5, 6},  {1, 7},  {21, 9}, {22, 10}, {E, 10}, {20, 8}, {10, 4}, {18, 5},
                               {6, 6},  {3, 6},  {15, 3}, {9, 4},   {17, 4}, {14, 3}, {12, 3}, {13, 3}};
// Not every value in the range has a code: 26, 30, 32 and 34 are absent although the table reaches
// 35. Don't assume a value is codable because it is below the maximum.
constexpr VlcEntry kDiff[] = {{1, 3},   {0, 3},   {4, 3},   {13, 8}, {19, 9},  {25, 10}, {24, 12}, {31, 12}, {18, 11},
                              {15, 8},  {23, 9},  {16, 9},  {11, 7}, {12, 7},  {8, 5},   {6, 4},   {2, 2},   {3, 3},
                              {7, 6},   {10, 6},  {17, 8},  {14, 8}, {29, 11}, {35, 13}, {33, 13}, {28, 13}, {E, 13},
                              {20, 10}, {27, 10}, {22, 10}, {21, 8}, {9, 6},   {5, 4}};
// The simplest case of a full code space: 1/2 + 1/4 + 1/8 + 1/16 + 1/32 + 1/32 = 1.
constexpr VlcEntry kRun[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {E, 5}};
constexpr VlcEntry kHi1[] = {{3, 3},   {4, 5},   {8, 10},  {10, 11}, {12, 12}, {13, 12}, {9, 10},
                             {11, 11}, {16, 14}, {15, 14}, {17, 15}, {E, 15},  {18, 14}, {14, 12},
                             {7, 8},   {6, 7},   {5, 6},   {0, 4},   {1, 2},   {2, 1}};
// Covers 11 to 22 only, so smaller values have no entry. 16 is cheapest at one bit.
constexpr VlcEntry kMid[] = {{17, 2},  {18, 4},  {19, 6}, {13, 7}, {20, 8}, {12, 9}, {21, 10},
                             {11, 11}, {22, 12}, {E, 12}, {14, 5}, {15, 3}, {16, 1}};
// Covers 5 to 20 and 22; 21 has no entry.
constexpr VlcEntry kHi2[] = {{13, 4},  {10, 6}, {18, 7}, {8, 7}, {12, 5}, {9, 6},  {19, 8}, {7, 8},  {5, 10},
                             {22, 11}, {E, 11}, {20, 9}, {6, 8}, {11, 5}, {17, 4}, {15, 2}, {14, 2}, {16, 2}};
// Values 0 to 7 match the eight entries of kType30Values, so the two tables must keep the same
// size and order.
constexpr VlcEntry kType30[] = {{1, 3}, {5, 4}, {6, 5}, {7, 6}, {E, 6}, {4, 3}, {0, 3}, {2, 2}, {3, 2}};
// Values 0 to 8 match the nine entries of kType34Deltas; 4, the zero delta, sits in the middle.
constexpr VlcEntry kType34[] = {{0, 4}, {8, 5}, {E, 5}, {2, 3}, {6, 3}, {7, 3}, {1, 3}, {3, 3}, {5, 3}, {4, 3}};

// FFmpeg coeff_per_sb_for_dequant and dequant_table, bands 0..15, for selects 1 and 2.
constexpr std::array<BandRows, kBands> kRowsSelect1 = {{{0, 256, 0},
                                                        {1, 256, 0},
                                                        {2, 256, 0},
                                                        {2, 171, 85},
                                                        {2, 85, 171},
                                                        {3, 256, 0},
                                                        {3, 171, 85},
                                                        {3, 85, 171},
                                                        {4, 256, 0},
                                                        {4, 219, 37},
                                                        {4, 183, 73},
                                                        {4, 146, 110},
                                                        {4, 110, 146},
                                                        {4, 73, 183},
                                                        {4, 37, 219},
                                                        {5, 256, 0}}};
// The two weights in each row sum to 256, which keeps the blend at unit gain. Band 10 uses {6,
// 192, 64}: if row 6 holds 8 and row 7 holds 12, the result is (192 * 8 + 64 * 12) / 256 = 9.
constexpr std::array<BandRows, kBands> kRowsSelect2 = {{{0, 256, 0},
                                                        {1, 256, 0},
                                                        {2, 256, 0},
                                                        {3, 256, 0},
                                                        {4, 256, 0},
                                                        {4, 256, 0},
                                                        {5, 256, 0},
                                                        {5, 171, 85},
                                                        {5, 85, 171},
                                                        {6, 256, 0},
                                                        {6, 192, 64},
                                                        {6, 128, 128},
                                                        {6, 64, 192},
                                                        {7, 256, 0},
                                                        {7, 205, 51},
                                                        {7, 154, 102}}};

// Rows are cm_table_select, columns are bands. Rows 0 and 1 are identical; from there a higher
// select keeps or raises the method number in each band, and within a row the number never rises
// with the band.
constexpr int8_t kCodingMethods[5][kBands] = {
    {34, 30, 24, 24, 16, 16, 16, 16, 10, 10, 10, 10, 10, 10, 10, 10},
    {34, 30, 24, 24, 16, 16, 16, 16, 10, 10, 10, 10, 10, 10, 10, 10},
    {34, 30, 30, 30, 24, 24, 16, 16, 16, 16, 16, 16, 10, 10, 10, 10},
    {34, 34, 30, 30, 24, 24, 24, 24, 16, 16, 16, 16, 16, 16, 16, 16},
    {34, 34, 30, 30, 30, 30, 30, 30, 24, 24, 24, 24, 24, 24, 24, 24},
};

// FFmpeg ff_mpa_enwindow: the first half of D, times 65536.
constexpr int32_t kHalfWindow[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,     -4,
    -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,
    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,
    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,
    -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,
    228,    227,    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,   -459,   -519,
    -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,
    -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,
    -2080,  -2063,  2037,   2000,   1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,
    794,    605,    402,    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,   4561,
    3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,  -9975,  -11455,
    -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838,
    -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

// Seed 0 is fixed, so each run yields the same 128 values. Changing the seed, the multiplier or
// the increment would break the match with the decoder's sequence.
std::array<float, 128> makeMethodTenNoise() {
  std::array<float, 128> out{};
  unsigned seed = 0;
  const float delta = 1.0f / 16384.0f;
  for (float& v : out) {
    // The product is meant to wrap modulo 2^32, which unsigned arithmetic defines; a signed seed
    // would overflow.
    seed = seed * 214013u + 2531011u;
    // Bits 16 to 30 give an integer from 0 to 32767, mapped to [-1, 1). The first seed is 2531011,
    // whose upper bits give 38, so the first value is 38 / 16384 - 1, about -0.9977.
    v = static_cast<float>(delta * static_cast<float>((seed >> 16) & 0x7fffu) - 1.0);
  }
  return out;
}

std::array<double, 512> makeIsoWindow() {
  std::array<double, 512> d{};
  // Indices 0 to 256 come straight from the table, and the mirror writes fill 257 to 511. Index 0
  // has no mirror, since 512 - 0 would fall outside the array; index 256 mirrors onto itself with
  // its sign kept. For example, entry 1 is -1, so d[511] becomes +1/65536, while entry 64 is 213
  // and d[448] keeps +213/65536.
  for (int i = 0; i < 257; ++i) {
    const double v = kHalfWindow[i] / 65536.0;
    d[static_cast<size_t>(i)] = v;
    // The second half mirrors the first with the sign flipped except at multiples of 64
    // (FFmpeg ff_mpa_synth_init).
    if (i != 0) d[static_cast<size_t>(512 - i)] = (i & 63) != 0 ? -v : v;
  }
  return d;
}

}  // namespace

// The static is built once, on first use, and C++ makes that initialisation thread-safe. The
// accessors that follow work the same way.
const VlcCode& levelCode() {
  static const VlcCode c(kLevel);
  return c;
}
const VlcCode& diffCode() {
  static const VlcCode c(kDiff);
  return c;
}
const VlcCode& runCode() {
  static const VlcCode c(kRun);
  return c;
}
const VlcCode& hi1Code() {
  static const VlcCode c(kHi1);
  return c;
}
const VlcCode& midCode() {
  static const VlcCode c(kMid);
  return c;
}
const VlcCode& hi2Code() {
  static const VlcCode c(kHi2);
  return c;
}
const VlcCode& type30Code() {
  static const VlcCode c(kType30);
  return c;
}
const VlcCode& type34Code() {
  static const VlcCode c(kType34);
  return c;
}

// Values rise from index 0 to 46, which exponentFor in the tone analyser relies on when it takes
// the first level that is large enough.
float levelAmplitude(int k) {
  // FFmpeg fft_tone_level_table[0]; indices 47..63 hold 0 and larger ones wrap modulo 64.
  static const std::array<float, 64> table = [] {
    std::array<float, 64> t{};
    // The formula below doesn't reproduce these low levels: at index 4 it would give 1.1875
    // instead of 1.2071.
    const float small[5] = {0.17677669f, 0.42677650f, 0.60355347f, 0.85355347f, 1.20710683f};
    for (int i = 0; i < 5; ++i) t[static_cast<size_t>(i)] = small[i];
    // Two steps double the amplitude, and 431/304 is close to the square root of 2, so each step
    // is about 3 dB. Index 20 gives 304 * 1024 / 1024 = 304, index 21 gives 431 and index 22 gives
    // 608.
    for (int i = 5; i <= 46; ++i)
      t[static_cast<size_t>(i)] =
          static_cast<float>(((i & 1) ? 431.0 : 304.0) * static_cast<double>(1 << (i >> 1)) / 1024.0);
    return t;
  }();
  // This must come before the mask: -20 & 63 is 44, which would turn a silent index into a very
  // loud one.
  if (k < 0) return 0.0f;
  return table[static_cast<size_t>(k & 63)];
}

// Any selector other than 1 gets the second table. envelopeRows makes the same test, so the row
// count and the weights stay in step.
const std::array<BandRows, kBands>& bandRows(int coeffSelect) { return coeffSelect == 1 ? kRowsSelect1 : kRowsSelect2; }

int envelopeRows(int coeffSelect) { return coeffSelect == 1 ? 6 : 8; }

// Only the selector is clamped; band must already be 0 to 15. A selector of 7 with band 2 reads
// row 4 and returns 30.
int codingMethod(int cmSelect, int band) {
  if (cmSelect < 0) cmSelect = 0;
  if (cmSelect > 4) cmSelect = 4;
  return kCodingMethods[cmSelect][band];
}

// The extern declarations in tables.h give these const arrays external linkage; without them each
// would be private to this source file. The steps are uneven and not symmetric around the zero at
// index 3.
const std::array<float, 8> kType30Values = {-1.0f, -0.625f, -0.291666656732559f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
// Antisymmetric around index 4: entry 8 - i is the negative of entry i.
const std::array<float, 9> kType34Deltas = {-1.0f, -0.60947573184967f, -0.333333343267441f, -0.138071194291115f,
                                            0.0f,  0.138071194291115f, 0.333333343267441f,  0.60947573184967f,
                                            1.0f};
// Zero in bands 0 and 1 means no dithering noise there; the scale grows to full strength at band
// 6.
const std::array<float, kBands> kNoiseAttenuation = {0.0f, 0.0f, 0.3f, 0.4f, 0.5f, 0.7f, 1.0f, 1.0f,
                                                     1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

const std::array<float, 128>& methodTenNoise() {
  static const std::array<float, 128> t = makeMethodTenNoise();
  return t;
}

// Kept in double, where dividing the integer table by 65536 is exact.
const std::array<double, 512>& isoWindow() {
  static const std::array<double, 512> w = makeIsoWindow();
  return w;
}

}  // namespace orva::codecs::qdm2
