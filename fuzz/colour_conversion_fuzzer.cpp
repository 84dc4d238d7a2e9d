// libFuzzer target for the vector colour conversions: random pictures of random sizes (and for YUV
// to RGB formats, colour spaces, ranges and byte orders; for RGB to yuv420p, numbers of parts)
// must give libswscale's bytes exactly; any difference stops the run.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour_conversion_reference.h"
#include "platform/video/colour_conversion.h"

namespace {

constexpr int kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P};
constexpr size_t kHeaderBytes = 6;

using namespace orva::platform::video;
using namespace orva::test::video;

// Rows of width x 3 bytes from the input's bytes in turn, converted in the given number of parts.
void checkRgbToYuv420(int width, int height, int parts, const uint8_t* pixels, size_t pixelBytes) {
  RgbToYuv420 converter;
  if (!converter.prepare(width, height, parts)) return;
  const int32_t rowBytes = width * 3;
  std::vector<uint8_t> rgb(size_t(rowBytes) * size_t(height));
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = pixelBytes == 0 ? uint8_t(i * 29) : pixels[i % pixelBytes];
  FrameOwner expected = libswscaleYuv420(rgb.data(), rowBytes, width, height);
  FrameOwner got = allocatedPicture(AV_PIX_FMT_YUV420P, width, height);
  if (!expected || !got) return;
  for (int part = 0; part < parts; ++part) converter.convert(rgb.data(), rowBytes, *got, part);
  if (!firstPlaneDifference(*got, *expected).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  if ((data[5] & 4) != 0) {
    checkRgbToYuv420(1 + (data[0] | data[1] << 8) % 320, 1 + data[2] % 48, 1 + data[4] % 4, data + kHeaderBytes,
                     size - kHeaderBytes);
    return 0;
  }
  const int width = 1 + (data[0] | data[1] << 8) % 320;
  const int height = 2 * (1 + data[2] % 24);
  const int format = kFormats[data[3] % 4];
  const int colorSpace = data[4] % 12;
  const bool fullRange = (data[5] & 1) != 0 || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P;
  const bool redFirst = (data[5] & 2) != 0;
  const auto coefficients = vectorYuvToRgb(format, width, height, colorSpace, fullRange);
  if (!coefficients) return 0;
  FrameOwner picture = allocatedPicture(format, width, height);
  if (!picture) return 0;
  // The planes take the input's bytes in turn, all of each row's padding too.
  const uint8_t* pixels = data + kHeaderBytes;
  const size_t pixelBytes = size - kHeaderBytes;
  size_t next = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P ? height : height / 2;
    for (int i = 0; i < rows * picture->linesize[plane]; ++i) {
      picture->data[plane][i] = pixelBytes == 0 ? uint8_t(i * 37) : pixels[next++ % pixelBytes];
    }
  }
  const std::vector<uint8_t> expected = libswscaleRgb(*picture, colorSpace, fullRange, redFirst);
  const size_t rowBytes = size_t(width) * 3;
  // Exactly the rows and nothing after them, so that a write past the last row shows.
  std::vector<uint8_t> got(rowBytes * size_t(height));
  convertYuvToRgb(*coefficients, *picture, got.data(), int32_t(rowBytes), redFirst);
  if (got != expected) std::abort();
  return 0;
}
