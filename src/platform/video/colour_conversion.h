// The common colour conversions in vector code that gives libswscale's exact bytes: 8-bit YUV
// 4:2:0 and 4:2:2 (limited or full range) to packed 24-bit RGB, unscaled. libswscale takes a
// fixed-point fast path for these (luma and chroma scaled by 8, offsets taken off, 16-bit high
// multiplies by the context's coefficients, saturating adds); this code takes the same steps 32
// pixels at a time with AVX2, where the processor has it. Every other format, size or processor
// is left to libswscale.
#pragma once

#include <cstdint>
#include <optional>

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
// else, and reads no byte past a plane's row.
void convertYuvToRgb(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* destination,
                     int32_t rowBytes, bool redFirst);

}  // namespace orva::platform::video
