// libFuzzer target for the vector YUV to RGB conversion: random pictures of random sizes, formats,
// colour spaces, ranges and byte orders must give libswscale's bytes exactly; any difference stops
// the run.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour_conversion_reference.h"
#include "platform/video/colour_conversion.h"

namespace {

constexpr int kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P};
constexpr size_t kHeaderBytes = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orva::platform::video;
  using namespace orva::test::video;
  if (size < kHeaderBytes) return 0;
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
