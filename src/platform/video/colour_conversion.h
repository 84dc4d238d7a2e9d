// The common colour conversions in vector code that gives libswscale's exact bytes, where the
// processor has AVX2; every other format, size or processor is left to libswscale.
// - 8-bit YUV 4:2:0 and 4:2:2 (limited or full range) to packed 24-bit RGB, unscaled, for
//   drawing. libswscale takes a fixed-point fast path for these (luma and chroma scaled by 8,
//   offsets taken off, 16-bit high multiplies by the context's coefficients, saturating adds);
//   this code takes the same steps 32 pixels at a time.
// - Packed RGB24 to yuv420p of the same size, for encoding, as libswscale converts it with
//   SWS_AREA | SWS_FULL_CHR_H_INP and its default table (BT.601, limited range): RgbToYuv420.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace orva::platform::video {

// libswscale's fixed-point coefficients for one colour space and range (its context's yOffset,
// yCoeff, ubCoeff, ugCoeff, vgCoeff and vrCoeff at brightness 0, contrast and saturation 1).
struct YuvToRgbCoefficients {
  int16_t lumaOffset = 0;
  int16_t luma = 0;
  int16_t blueFromU = 0;
  int16_t greenFromU = 0;
  int16_t greenFromV = 0;
  int16_t redFromV = 0;
};

// The coefficients libswscale uses for a colour space (an AVColorSpace value, as
// sws_getCoefficients takes it) and range.
YuvToRgbCoefficients yuvToRgbCoefficients(int colorSpace, bool fullRange);

// The conversion for a picture of this format (an AVPixelFormat) and size drawn unscaled, when the
// vector code gives the bytes a libswscale context with SWS_BICUBIC (no accurate rounding) gives
// on this processor; nothing otherwise (another format, an odd height, which libswscale draws
// through its general scaler, or a processor without AVX2).
std::optional<YuvToRgbCoefficients> vectorYuvToRgb(int format, int width, int height, int colorSpace, bool fullRange);

// Converts picture (of a format and size vectorYuvToRgb accepted) into rows rowBytes apart: red,
// green, blue when redFirst, else blue, green, red. Writes width x 3 bytes of each row and nothing
// else, and reads no byte past a plane's row. Only the rows from firstRow up to endRow (clamped
// to the picture) when given: rows are converted independently, so parts of one picture may be
// converted on several threads at once.
void convertYuvToRgb(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* destination,
                     int32_t rowBytes, bool redFirst, int firstRow = 0, int endRow = 1 << 30);

// RGB24 to yuv420p with libswscale's steps: luma and chroma from its 15-bit fixed-point weights at
// 14 bits, chroma read at full width and halved by the area filters libswscale builds for these
// sizes (a horizontal pass of 4 taps at 14-bit precision, then a vertical one of up to 4 taps by
// 16-bit high multiplies, its vector path, except on the last chroma row, which it filters with
// its C code in 32 bits).
class RgbToYuv420 {
 public:
  // Builds the filters for pictures of width x height converted in `parts` parts (see convert).
  // False when the vector code does not convert these (a processor without AVX2, a width or
  // height of 0 or over 16384, parts out of 1 to 64): libswscale converts then.
  bool prepare(int width, int height, int parts = 1);
  bool prepared() const { return width_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  int parts() const { return int(parts_.size()); }

  // Converts part `part` of the picture (its share of the chroma rows and the luma rows they
  // cover) from rows of width x 3 bytes (red, green, blue), rowBytes apart, into picture's planes
  // (a yuv420p frame of the prepared size). Different parts may be converted on different threads
  // at once; all of them give the whole picture. Reads no byte past width x 3 of a row.
  void convert(const uint8_t* rgb, int32_t rowBytes, AVFrame& picture, int part = 0);

  struct Filter {
    int size = 0;
    std::vector<int32_t> position;  // first tap of each output sample
    std::vector<int16_t> taps;      // size taps per output sample
    // The output samples [uniformFirst, uniformEnd) share their taps, and sample i starts at
    // 2 i + uniformOffset (the horizontal vector pass).
    int uniformFirst = 0, uniformEnd = 0, uniformOffset = 0;
  };

 private:
  struct Scratch {
    std::vector<int16_t> u, v;  // a row of chroma at full width, 14 bits
    std::vector<int16_t> rows;  // the last kRingRows rows filtered horizontally, u then v
    std::vector<int16_t> zero;  // a row of zeros, for taps past the last row
    std::vector<uint8_t> luma;  // the luma of a row another part writes
  };
  void writeChromaRow(int row, Scratch& scratch, AVFrame& picture) const;

  int width_ = 0, height_ = 0, chromaWidth_ = 0, chromaHeight_ = 0;
  Filter horizontal_, vertical_;
  std::vector<Scratch> parts_;
};

}  // namespace orva::platform::video
