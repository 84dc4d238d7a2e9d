#include "platform/video/colour_conversion.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace orva::platform::video {
namespace {

constexpr int kBlockPixels = 32;
constexpr int kBlockBytes = kBlockPixels * 3;

// libswscale's rounding of a 16.16 coefficient times 2^13 to a saturated 16-bit value.
int16_t roundToInt16(int64_t value) {
  const int64_t rounded = (value + (1 << 15)) >> 16;
  return int16_t(std::clamp<int64_t>(rounded, -0x7FFF - 1, 0x7FFF));
}

bool isSupportedFormat(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUV422P ||
         format == AV_PIX_FMT_YUVJ422P;
}

bool isHalfHeightChroma(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

bool processorHasVectorConversion() {
  static const bool has = (av_get_cpu_flags() & AV_CPU_FLAG_AVX2) != 0;
  return has;
}

// The byte shuffles that interleave three planes of 16 bytes into 48 bytes of packed pixels:
// shuffles[block][plane] takes, for each byte of the output block `block` that comes from
// `plane`, that plane's pixel, and zero (0x80) for every other byte.
constexpr std::array<std::array<std::array<int8_t, 16>, 3>, 3> interleaveShuffles() {
  std::array<std::array<std::array<int8_t, 16>, 3>, 3> shuffles{};
  for (int block = 0; block < 3; ++block) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int byte = 0; byte < 16; ++byte) {
        const int position = block * 16 + byte;
        shuffles[block][plane][byte] = position % 3 == plane ? int8_t(position / 3) : int8_t(-128);
      }
    }
  }
  return shuffles;
}
constexpr auto kInterleave = interleaveShuffles();

struct VectorConstants {
  __m256i lumaOffset, luma, blueFromU, greenFromU, greenFromV, redFromV, chromaOffset;
  __m256i shuffles[3][3];
};

__attribute__((target("avx2"))) VectorConstants vectorConstants(const YuvToRgbCoefficients& c) {
  VectorConstants k;
  k.lumaOffset = _mm256_set1_epi16(c.lumaOffset);
  k.luma = _mm256_set1_epi16(c.luma);
  k.blueFromU = _mm256_set1_epi16(c.blueFromU);
  k.greenFromU = _mm256_set1_epi16(c.greenFromU);
  k.greenFromV = _mm256_set1_epi16(c.greenFromV);
  k.redFromV = _mm256_set1_epi16(c.redFromV);
  // Chroma is centred as libswscale centres it: 128 scaled by 8.
  k.chromaOffset = _mm256_set1_epi16(128 << 3);
  for (int block = 0; block < 3; ++block) {
    for (int plane = 0; plane < 3; ++plane) {
      const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave[block][plane].data()));
      k.shuffles[block][plane] = _mm256_broadcastsi128_si256(shuffle);
    }
  }
  return k;
}

// One channel of 32 pixels from their luma terms (pixels 0-15, 16-31) and the chroma term
// reordered as convertBlock reorders it, saturated to bytes in pixel order.
__attribute__((target("avx2"))) inline __m256i addChroma(__m256i luma0, __m256i luma1, __m256i term) {
  const __m256i low = _mm256_adds_epi16(luma0, _mm256_unpacklo_epi16(term, term));
  const __m256i high = _mm256_adds_epi16(luma1, _mm256_unpackhi_epi16(term, term));
  // Packing works within lanes; the reorder puts pixels 0-15 in the low lane, 16-31 in the high.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

// 32 pixels: luma y[0..31], chroma u[0..15] and v[0..15], each chroma sample shared by two
// pixels; 96 bytes out, in the order first, second, third (red, green, blue or the reverse).
__attribute__((target("avx2"))) inline void convertBlock(const VectorConstants& k, const uint8_t* y, const uint8_t* u,
                                                         const uint8_t* v, uint8_t* out, bool redFirst) {
  __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
  __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  u16 = _mm256_subs_epi16(_mm256_slli_epi16(u16, 3), k.chromaOffset);
  v16 = _mm256_subs_epi16(_mm256_slli_epi16(v16, 3), k.chromaOffset);
  // Chroma terms of the 16 samples, their 64-bit quarters reordered (0, 2, 1, 3) so that
  // doubling each word within the 128-bit lanes gives the terms of pixels 0-15 (low) and 16-31
  // (high) in order.
  const __m256i blue = _mm256_permute4x64_epi64(_mm256_mulhi_epi16(u16, k.blueFromU), 0xD8);
  const __m256i green = _mm256_permute4x64_epi64(
      _mm256_adds_epi16(_mm256_mulhi_epi16(u16, k.greenFromU), _mm256_mulhi_epi16(v16, k.greenFromV)), 0xD8);
  const __m256i red = _mm256_permute4x64_epi64(_mm256_mulhi_epi16(v16, k.redFromV), 0xD8);

  __m256i luma0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  __m256i luma1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 16)));
  luma0 = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(luma0, 3), k.lumaOffset), k.luma);
  luma1 = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(luma1, 3), k.lumaOffset), k.luma);

  const __m256i r = addChroma(luma0, luma1, red);
  const __m256i g = addChroma(luma0, luma1, green);
  const __m256i b = addChroma(luma0, luma1, blue);
  const __m256i first = redFirst ? r : b;
  const __m256i third = redFirst ? b : r;

  __m256i blocks[3];
  for (int block = 0; block < 3; ++block) {
    blocks[block] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(first, k.shuffles[block][0]), _mm256_shuffle_epi8(g, k.shuffles[block][1])),
        _mm256_shuffle_epi8(third, k.shuffles[block][2]));
  }
  // blocks[i] holds output bytes 16i..16i+15 in its low lane and 48+16i.. in its high lane.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(blocks[0], blocks[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(blocks[2], blocks[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(blocks[1], blocks[2], 0x31));
}

__attribute__((target("avx2"))) void convertRows(const YuvToRgbCoefficients& coefficients, const AVFrame& picture,
                                                 uint8_t* destination, int32_t rowBytes, bool redFirst, int firstRow,
                                                 int endRow) {
  const VectorConstants k = vectorConstants(coefficients);
  const int width = picture.width;
  const int chromaShift = isHalfHeightChroma(picture.format) ? 1 : 0;
  const int wholeBlocks = width / kBlockPixels;
  const int rest = width - wholeBlocks * kBlockPixels;
  const int restChroma = (rest + 1) / 2;
  for (int row = std::max(firstRow, 0); row < std::min(endRow, picture.height); ++row) {
    const uint8_t* y = picture.data[0] + ptrdiff_t(row) * picture.linesize[0];
    const uint8_t* u = picture.data[1] + ptrdiff_t(row >> chromaShift) * picture.linesize[1];
    const uint8_t* v = picture.data[2] + ptrdiff_t(row >> chromaShift) * picture.linesize[2];
    uint8_t* out = destination + ptrdiff_t(row) * rowBytes;
    for (int block = 0; block < wholeBlocks; ++block) {
      convertBlock(k, y, u, v, out, redFirst);
      y += kBlockPixels;
      u += kBlockPixels / 2;
      v += kBlockPixels / 2;
      out += kBlockBytes;
    }
    if (rest > 0) {
      // The last pixels go through a block of their own, so that nothing past the rows is read or
      // written.
      alignas(32) uint8_t lumaRest[kBlockPixels] = {};
      alignas(16) uint8_t uRest[kBlockPixels / 2] = {};
      alignas(16) uint8_t vRest[kBlockPixels / 2] = {};
      alignas(32) uint8_t pixels[kBlockBytes];
      std::memcpy(lumaRest, y, size_t(rest));
      std::memcpy(uRest, u, size_t(restChroma));
      std::memcpy(vRest, v, size_t(restChroma));
      convertBlock(k, lumaRest, uRest, vRest, pixels, redFirst);
      std::memcpy(out, pixels, size_t(rest) * 3);
    }
  }
}

}  // namespace

YuvToRgbCoefficients yuvToRgbCoefficients(int colorSpace, bool fullRange) {
  const int* table = sws_getCoefficients(colorSpace);
  int64_t redFromV = table[0];
  int64_t blueFromU = table[1];
  int64_t greenFromU = -table[2];
  int64_t greenFromV = -table[3];
  int64_t luma = 1 << 16;
  int64_t lumaOffset = 0;
  if (!fullRange) {
    luma = luma * 255 / 219;
    lumaOffset = int64_t(16) << 16;
  } else {
    redFromV = redFromV * 224 / 255;
    blueFromU = blueFromU * 224 / 255;
    greenFromU = greenFromU * 224 / 255;
    greenFromV = greenFromV * 224 / 255;
  }
  YuvToRgbCoefficients c;
  c.luma = roundToInt16(luma * (1 << 13));
  c.redFromV = roundToInt16(redFromV * (1 << 13));
  c.blueFromU = roundToInt16(blueFromU * (1 << 13));
  c.greenFromV = roundToInt16(greenFromV * (1 << 13));
  c.greenFromU = roundToInt16(greenFromU * (1 << 13));
  c.lumaOffset = roundToInt16(lumaOffset * (1 << 3));
  return c;
}

std::optional<YuvToRgbCoefficients> vectorYuvToRgb(int format, int width, int height, int colorSpace, bool fullRange) {
  if (!isSupportedFormat(format) || width <= 0 || height <= 0 || height % 2 != 0) return std::nullopt;
  if (!processorHasVectorConversion()) return std::nullopt;
  return yuvToRgbCoefficients(colorSpace, fullRange);
}

void convertYuvToRgb(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* destination,
                     int32_t rowBytes, bool redFirst, int firstRow, int endRow) {
  convertRows(coefficients, picture, destination, rowBytes, redFirst, firstRow, endRow);
}

// ---- RGB24 to yuv420p -------------------------------------------------------------------------

namespace {

// libswscale's weights for its default table (BT.601, limited range), at 15 bits.
constexpr int kRgbToYuvShift = 15;
const int kRedToY = int(0.299 * 219 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kGreenToY = int(0.587 * 219 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kBlueToY = int(0.114 * 219 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kRedToU = -int(0.169 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kGreenToU = -int(0.331 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kBlueToU = int(0.500 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kRedToV = int(0.500 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kGreenToV = -int(0.419 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
const int kBlueToV = -int(0.081 * 224 / 255 * (1 << kRgbToYuvShift) + 0.5);
// Its rounding terms: 16 and 128 at 14 bits, plus a half step of its 9-bit shift.
constexpr int kLumaRounding = (32 << (kRgbToYuvShift - 1)) + (1 << (kRgbToYuvShift - 7));
constexpr int kChromaRounding = (256 << (kRgbToYuvShift - 1)) + (1 << (kRgbToYuvShift - 7));
constexpr int kToFourteenBits = kRgbToYuvShift - 6;
// Both passes place chroma as libswscale places it by default: its local position 128 in source
// and destination alike.
constexpr int kChromaPosition = 128;
constexpr int kRingRows = 8;
constexpr int kLargestSide = 16384;
constexpr int kMostParts = 64;

int64_t roundedDivision(int64_t a, int64_t b) { return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

int floorLog2(unsigned value) {
  int log = 0;
  while (value >>= 1) ++log;
  return log;
}

// The filter libswscale builds for SWS_AREA from srcSize samples to dstSize (its initFilter for
// these flags, no user filters): the taps of the area each output sample covers, reduced, aligned
// to a multiple of `alignment` taps, kept inside the source, and normalised to `one` with the
// rounding error carried from tap to tap.
RgbToYuv420::Filter areaFilter(int64_t step, int srcSize, int dstSize, int alignment, int64_t one) {
  const int64_t fone = int64_t(1) << (54 - std::min(floorLog2(unsigned(srcSize / dstSize)), 8));
  int size = 0;
  std::vector<int64_t> filter;
  std::vector<int32_t> position(static_cast<size_t>(dstSize));
  if (std::llabs(step - 0x10000) < 10) {
    size = 1;
    filter.assign(size_t(dstSize), fone);
    for (int i = 0; i < dstSize; ++i) position[size_t(i)] = i;
  } else if (step <= (1 << 16)) {
    // Upscaling (a source of one sample): the area filter is libswscale's bilinear one.
    size = 2;
    filter.resize(size_t(dstSize) * 2);
    int64_t center = ((kChromaPosition * step) >> 8) - ((kChromaPosition * 0x8000LL) >> 7);
    for (int i = 0; i < dstSize; ++i) {
      int first = int((center - ((size - 1) << 15) + (1 << 15)) >> 16);
      position[size_t(i)] = first;
      for (int j = 0; j < size; ++j, ++first) {
        const int64_t coefficient = fone - std::llabs(int64_t(first) * (1 << 16) - center) * (fone >> 16);
        filter[size_t(i * size + j)] = std::max<int64_t>(coefficient, 0);
      }
      center += step;
    }
  } else {
    size = std::max(std::min(1 + (srcSize + dstSize - 1) / dstSize, srcSize - 2), 1);
    filter.resize(size_t(dstSize) * size_t(size));
    int64_t center = ((kChromaPosition * step) >> 7) - ((kChromaPosition * 0x10000LL) >> 7);
    for (int i = 0; i < dstSize; ++i) {
      int first = int((center - (size - 2) * (int64_t(1) << 16)) / (1 << 17));
      position[size_t(i)] = first;
      for (int j = 0; j < size; ++j, ++first) {
        const int64_t distance = (std::llabs(int64_t(first) * (1 << 17) - center) << 13) * dstSize / srcSize;
        const int64_t fromEdge = distance - (int64_t(1) << 29);
        int64_t coefficient = 0;
        if (fromEdge * step < -(int64_t(1) << 45))
          coefficient = int64_t(1) << 46;
        else if (fromEdge * step < (int64_t(1) << 45))
          coefficient = -fromEdge * step + (int64_t(1) << 45);
        filter[size_t(i * size + j)] = coefficient * (fone >> 46);
      }
      center += 2 * step;
    }
  }
  // Near-zero taps go from the left (moving the start) and are not counted on the right.
  const double cutOffLimit = 0.002 * double(fone);
  int fewestTaps = 0;
  for (int i = dstSize - 1; i >= 0; --i) {
    int64_t* taps = &filter[size_t(i * size)];
    int64_t cutOff = 0;
    for (int j = 0; j < size; ++j) {
      cutOff += std::llabs(taps[0]);
      if (double(cutOff) > cutOffLimit) break;
      if (i < dstSize - 1 && position[size_t(i)] >= position[size_t(i + 1)]) break;
      std::copy(taps + 1, taps + size, taps);
      taps[size - 1] = 0;
      ++position[size_t(i)];
    }
    int kept = size;
    cutOff = 0;
    for (int j = size - 1; j > 0; --j) {
      cutOff += std::llabs(taps[j]);
      if (double(cutOff) > cutOffLimit) break;
      --kept;
    }
    fewestTaps = std::max(fewestTaps, kept);
  }
  if (fewestTaps == 1 && alignment == 2) alignment = 1;
  const int aligned = (fewestTaps + alignment - 1) & ~(alignment - 1);
  std::vector<int64_t> kept(size_t(dstSize) * size_t(aligned), 0);
  for (int i = 0; i < dstSize; ++i) {
    for (int j = 0; j < std::min(aligned, size); ++j) kept[size_t(i * aligned + j)] = filter[size_t(i * size + j)];
  }
  // Taps outside the source move onto its first or last sample.
  for (int i = 0; i < dstSize; ++i) {
    int64_t* taps = &kept[size_t(i * aligned)];
    int32_t& first = position[size_t(i)];
    if (first < 0) {
      for (int j = 1; j < aligned; ++j) {
        const int left = std::max(j + first, 0);
        taps[left] += taps[j];
        taps[j] = 0;
      }
      first = 0;
    }
    if (first + aligned > srcSize) {
      const int shift = first + std::min(aligned - srcSize, 0);
      int64_t beyond = 0;
      for (int j = aligned - 1; j >= 0; --j) {
        if (first + j >= srcSize) {
          beyond += taps[j];
          taps[j] = 0;
        }
      }
      for (int j = aligned - 1; j >= 0; --j) taps[j] = j < shift ? 0 : taps[j - shift];
      first -= shift;
      taps[srcSize - 1 - first] += beyond;
    }
  }
  RgbToYuv420::Filter out;
  out.size = aligned;
  out.position = std::move(position);
  out.taps.resize(kept.size());
  for (int i = 0; i < dstSize; ++i) {
    const int64_t* taps = &kept[size_t(i * aligned)];
    int64_t sum = 0;
    for (int j = 0; j < aligned; ++j) sum += taps[j];
    sum = std::max<int64_t>((sum + one / 2) / one, 1);
    int64_t error = 0;
    for (int j = 0; j < aligned; ++j) {
      const int64_t value = taps[j] + error;
      const int64_t tap = roundedDivision(value, sum);
      out.taps[size_t(i * aligned + j)] = int16_t(tap);
      error = value - tap * sum;
    }
  }
  return out;
}

// The widest run of output samples with the same taps starting two source samples apart, for the
// horizontal vector pass (which takes four taps).
void findUniformRun(RgbToYuv420::Filter& filter, int outputs) {
  filter.uniformFirst = filter.uniformEnd = 0;
  if (filter.size != 4 || outputs < 3) return;
  const int middle = outputs / 2;
  const int offset = filter.position[size_t(middle)] - 2 * middle;
  const auto same = [&](int i) {
    return filter.position[size_t(i)] - 2 * i == offset &&
           std::equal(&filter.taps[size_t(i * 4)], &filter.taps[size_t(i * 4 + 4)], &filter.taps[size_t(middle * 4)]);
  };
  int first = middle, end = middle + 1;
  while (first > 0 && same(first - 1)) --first;
  while (end < outputs && same(end)) ++end;
  filter.uniformFirst = first;
  filter.uniformEnd = end;
  filter.uniformOffset = offset;
}

inline int lumaOf(int r, int g, int b) {
  return (kRedToY * r + kGreenToY * g + kBlueToY * b + kLumaRounding) >> kToFourteenBits;
}
inline int uOf(int r, int g, int b) {
  return (kRedToU * r + kGreenToU * g + kBlueToU * b + kChromaRounding) >> kToFourteenBits;
}
inline int vOf(int r, int g, int b) {
  return (kRedToV * r + kGreenToV * g + kBlueToV * b + kChromaRounding) >> kToFourteenBits;
}
// Luma at 14 bits to 8: libswscale's horizontal pass doubles it (15 bits), its vertical one adds
// 64 and takes 7 bits off.
inline uint8_t lumaByte(int luma14) { return uint8_t(std::clamp((luma14 * 2 + 64) >> 7, 0, 255)); }

// Two 16-bit weights side by side in every 32-bit lane, for _mm256_madd_epi16.
__attribute__((target("avx2"))) inline __m256i pairs(int low, int high) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
}

// The rounding terms go into the blue pair: blue beside the constant 256, whose weight is the
// term over 256 (every term is a multiple of 256). Luma goes to 8 bits in one shift: libswscale's
// 14-bit value doubled, plus 64, over 128, is the weighted sum plus 2^14 over 2^15.
constexpr int kBlueBeside = 256;
constexpr int kLumaByteRounding = kLumaRounding + (1 << 14);
static_assert(kLumaByteRounding % kBlueBeside == 0 && kChromaRounding % kBlueBeside == 0);
constexpr int kLumaByteShift = kToFourteenBits + 6;

struct RowWeights {
  __m256i redGreenShuffle, blueShuffle, blueBeside;
  __m256i lumaRedGreen, lumaBlue, uRedGreen, uBlue, vRedGreen, vBlue;
};

__attribute__((target("avx2"))) RowWeights rowWeights() {
  RowWeights w;
  // Within each lane of four pixels: red and green as 16-bit pairs, and blue with a zero.
  w.redGreenShuffle = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1, 3, -1, 4,
                                       -1, 6, -1, 7, -1, 9, -1, 10, -1);
  w.blueShuffle = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1, 5, -1,
                                   -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  w.blueBeside = _mm256_set1_epi32(kBlueBeside << 16);
  w.lumaRedGreen = pairs(kRedToY, kGreenToY);
  w.lumaBlue = pairs(kBlueToY, kLumaByteRounding / kBlueBeside);
  w.uRedGreen = pairs(kRedToU, kGreenToU);
  w.uBlue = pairs(kBlueToU, kChromaRounding / kBlueBeside);
  w.vRedGreen = pairs(kRedToV, kGreenToV);
  w.vBlue = pairs(kBlueToV, kChromaRounding / kBlueBeside);
  return w;
}

__attribute__((target("avx2"))) inline __m256i weightedSum(__m256i redGreen, __m256i blue, __m256i redGreenWeights,
                                                           __m256i blueWeights, int shift) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(redGreen, redGreenWeights), _mm256_madd_epi16(blue, blueWeights));
  return _mm256_sra_epi32(sum, _mm_cvtsi32_si128(shift));
}

// Eight 32-bit values (pixels 0-3 in the low lane, 4-7 in the high) as eight 16-bit ones in order.
__attribute__((target("avx2"))) inline __m128i packedWords(__m256i values) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(values, values), 0x08));
}

// Luma bytes and 14-bit chroma of 8 pixels (24 bytes from p; 28 are read), as 32-bit values:
// pixels 0-3 in the low lane, 4-7 in the high.
struct EightPixels {
  __m256i luma, u, v;
};
__attribute__((target("avx2"))) inline EightPixels eightPixels(const RowWeights& w, const uint8_t* p) {
  const __m256i pixels =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  const __m256i redGreen = _mm256_shuffle_epi8(pixels, w.redGreenShuffle);
  const __m256i blue = _mm256_or_si256(_mm256_shuffle_epi8(pixels, w.blueShuffle), w.blueBeside);
  return {weightedSum(redGreen, blue, w.lumaRedGreen, w.lumaBlue, kLumaByteShift),
          weightedSum(redGreen, blue, w.uRedGreen, w.uBlue, kToFourteenBits),
          weightedSum(redGreen, blue, w.vRedGreen, w.vBlue, kToFourteenBits)};
}

// Sixteen 32-bit values, pixels 0-7 in first and 8-15 in second (each split over its lanes as
// eightPixels gives them), as sixteen 16-bit ones in order.
__attribute__((target("avx2"))) inline __m256i orderedWords(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
}

__attribute__((target("avx2"))) void convertRowVector(const uint8_t* rgb, int width, uint8_t* luma, int16_t* u,
                                                      int16_t* v) {
  const RowWeights w = rowWeights();
  int x = 0;
  // Each step reads 52 bytes from the first of its 16 pixels.
  for (; x + 18 <= width; x += 16) {
    const uint8_t* p = rgb + size_t(x) * 3;
    const EightPixels low = eightPixels(w, p);
    const EightPixels high = eightPixels(w, p + 24);
    const __m256i lumaWords = orderedWords(low.luma, high.luma);
    const __m128i lumaBytes =
        _mm_packus_epi16(_mm256_castsi256_si128(lumaWords), _mm256_extracti128_si256(lumaWords, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), lumaBytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x), orderedWords(low.u, high.u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), orderedWords(low.v, high.v));
  }
  for (; x < width; ++x) {
    const uint8_t* p = rgb + size_t(x) * 3;
    luma[x] = lumaByte(lumaOf(p[0], p[1], p[2]));
    u[x] = int16_t(uOf(p[0], p[1], p[2]));
    v[x] = int16_t(vOf(p[0], p[1], p[2]));
  }
}

// The horizontal pass: 14-bit chroma at full width to 15 bits at half width, saturated.
__attribute__((target("avx2"))) void filterRowVector(const RgbToYuv420::Filter& filter, const int16_t* source,
                                                     int16_t* out, int outputs) {
  const int size = filter.size;
  const auto scalar = [&](int i) {
    int sum = 0;
    for (int j = 0; j < size; ++j) sum += source[filter.position[size_t(i)] + j] * filter.taps[size_t(i * size + j)];
    out[i] = int16_t(std::min(sum >> 13, 32767));
  };
  int i = 0;
  for (; i < filter.uniformFirst; ++i) scalar(i);
  if (filter.uniformEnd > filter.uniformFirst) {
    const int16_t* taps = &filter.taps[size_t(filter.uniformFirst * 4)];
    const __m256i firstPair = pairs(taps[0], taps[1]);
    const __m256i secondPair = pairs(taps[2], taps[3]);
    for (; i + 8 <= filter.uniformEnd; i += 8) {
      const int16_t* base = source + 2 * i + filter.uniformOffset;
      const __m256i sum = _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)), firstPair),
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 2)), secondPair));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packedWords(_mm256_srai_epi32(sum, 13)));
    }
  }
  for (; i < outputs; ++i) scalar(i);
}

// The vertical pass of one plane's row: libswscale's vector code (16-bit high multiplies summed
// onto its rounding term, then 3 bits off), its C code on the last row (32 bits, 19 bits off), or
// for a filter of one tap its single-row output.
__attribute__((target("avx2"))) void verticalRow(const int16_t* const* rows, const int16_t* taps, int size,
                                                 bool lastRow, uint8_t* out, int width) {
  if (size == 1) {
    for (int i = 0; i < width; ++i) out[i] = uint8_t(std::clamp((rows[0][i] + 64) >> 7, 0, 255));
    return;
  }
  if (lastRow) {
    for (int i = 0; i < width; ++i) {
      int sum = 64 << 12;
      for (int t = 0; t < size; ++t) sum += rows[t][i] * taps[t];
      out[i] = uint8_t(std::clamp(sum >> 19, 0, 255));
    }
    return;
  }
  const int16_t start = int16_t((64 + ((size - 1) << 3)) >> 4);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    __m256i sum = _mm256_set1_epi16(start);
    for (int t = 0; t < size; ++t) {
      const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
      sum = _mm256_add_epi16(sum, _mm256_mulhi_epi16(row, _mm256_set1_epi16(taps[t])));
    }
    sum = _mm256_srai_epi16(sum, 3);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  for (; i < width; ++i) {
    int16_t sum = start;
    for (int t = 0; t < size; ++t) sum = int16_t(sum + ((rows[t][i] * taps[t]) >> 16));
    out[i] = uint8_t(std::clamp(sum >> 3, 0, 255));
  }
}

}  // namespace

bool RgbToYuv420::prepare(int width, int height, int parts) {
  width_ = height_ = 0;
  parts_.clear();
  if (!processorHasVectorConversion() || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
      parts < 1 || parts > kMostParts) {
    return false;
  }
  chromaWidth_ = (width + 1) / 2;
  chromaHeight_ = (height + 1) / 2;
  const int64_t horizontalStep = ((int64_t(width) << 16) + (chromaWidth_ >> 1)) / chromaWidth_;
  const int64_t verticalStep = ((int64_t(height) << 16) + (chromaHeight_ >> 1)) / chromaHeight_;
  horizontal_ = areaFilter(horizontalStep, width, chromaWidth_, 4, 1 << 14);
  vertical_ = areaFilter(verticalStep, height, chromaHeight_, 2, 1 << 12);
  findUniformRun(horizontal_, chromaWidth_);
  // A tap may reach past the row (with a zero weight) and a vector step reads 16 samples.
  const size_t rowSamples = size_t(width) + size_t(horizontal_.size) + 32;
  const size_t filteredSamples = size_t(chromaWidth_) + 32;
  parts_.resize(size_t(parts));
  for (Scratch& scratch : parts_) {
    scratch.u.assign(rowSamples, 0);
    scratch.v.assign(rowSamples, 0);
    scratch.rows.assign(size_t(kRingRows) * 2 * filteredSamples, 0);
    scratch.zero.assign(filteredSamples, 0);
    scratch.luma.assign(size_t(width), 0);
  }
  width_ = width;
  height_ = height;
  return true;
}

void RgbToYuv420::writeChromaRow(int row, Scratch& scratch, AVFrame& picture) const {
  const size_t filteredSamples = size_t(chromaWidth_) + 32;
  const int size = vertical_.size;
  const int16_t* taps = &vertical_.taps[size_t(row * size)];
  const bool lastRow = 2 * row >= height_ - 2;
  for (int plane = 0; plane < 2; ++plane) {
    const int16_t* rows[4];
    for (int t = 0; t < size; ++t) {
      const int source = vertical_.position[size_t(row)] + t;
      rows[t] = source < height_ ? &scratch.rows[(size_t(source % kRingRows) * 2 + size_t(plane)) * filteredSamples]
                                 : scratch.zero.data();
    }
    verticalRow(rows, taps, size, lastRow, picture.data[1 + plane] + ptrdiff_t(row) * picture.linesize[1 + plane],
                chromaWidth_);
  }
}

void RgbToYuv420::convert(const uint8_t* rgb, int32_t rowBytes, AVFrame& picture, int part) {
  if (!prepared() || part < 0 || part >= parts()) return;
  Scratch& scratch = parts_[size_t(part)];
  const size_t filteredSamples = size_t(chromaWidth_) + 32;
  const int firstChroma = int(int64_t(chromaHeight_) * part / parts());
  const int endChroma = int(int64_t(chromaHeight_) * (part + 1) / parts());
  if (firstChroma >= endChroma) return;
  const int size = vertical_.size;
  const auto lastSourceOf = [&](int row) { return std::min(vertical_.position[size_t(row)] + size - 1, height_ - 1); };
  const int firstLuma = 2 * firstChroma;
  const int endLuma = std::min(2 * endChroma, height_);
  const int firstSource = std::min(firstLuma, vertical_.position[size_t(firstChroma)]);
  const int endSource = std::max(endLuma, lastSourceOf(endChroma - 1) + 1);
  int nextChroma = firstChroma;
  for (int y = firstSource; y < endSource; ++y) {
    // A row only this part's chroma needs has its luma written by another part.
    const bool ownLuma = y >= firstLuma && y < endLuma;
    uint8_t* luma = ownLuma ? picture.data[0] + ptrdiff_t(y) * picture.linesize[0] : scratch.luma.data();
    convertRowVector(rgb + ptrdiff_t(y) * rowBytes, width_, luma, scratch.u.data(), scratch.v.data());
    int16_t* filtered = &scratch.rows[size_t(y % kRingRows) * 2 * filteredSamples];
    filterRowVector(horizontal_, scratch.u.data(), filtered, chromaWidth_);
    filterRowVector(horizontal_, scratch.v.data(), filtered + filteredSamples, chromaWidth_);
    while (nextChroma < endChroma && lastSourceOf(nextChroma) <= y) writeChromaRow(nextChroma++, scratch, picture);
  }
  while (nextChroma < endChroma) writeChromaRow(nextChroma++, scratch, picture);
}

}  // namespace orva::platform::video
