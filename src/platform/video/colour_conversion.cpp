#include "platform/video/colour_conversion.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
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
__attribute__((target("avx2"))) inline void convertBlock(const VectorConstants& k, const uint8_t* y,
                                                         const uint8_t* u, const uint8_t* v, uint8_t* out,
                                                         bool redFirst) {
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
                                                 uint8_t* destination, int32_t rowBytes, bool redFirst) {
  const VectorConstants k = vectorConstants(coefficients);
  const int width = picture.width;
  const int chromaShift = isHalfHeightChroma(picture.format) ? 1 : 0;
  const int wholeBlocks = width / kBlockPixels;
  const int rest = width - wholeBlocks * kBlockPixels;
  const int restChroma = (rest + 1) / 2;
  for (int row = 0; row < picture.height; ++row) {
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

std::optional<YuvToRgbCoefficients> vectorYuvToRgb(int format, int width, int height, int colorSpace,
                                                   bool fullRange) {
  if (!isSupportedFormat(format) || width <= 0 || height <= 0 || height % 2 != 0) return std::nullopt;
  if (!processorHasVectorConversion()) return std::nullopt;
  return yuvToRgbCoefficients(colorSpace, fullRange);
}

void convertYuvToRgb(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* destination,
                     int32_t rowBytes, bool redFirst) {
  convertRows(coefficients, picture, destination, rowBytes, redFirst);
}

}  // namespace orva::platform::video
