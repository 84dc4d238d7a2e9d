// The vector colour conversions against libswscale, byte for byte. YUV to RGB: every (Y, U, V)
// value, every width from 1 to 256 and the benchmark sizes, both colour spaces and ranges, both
// byte orders. RGB to yuv420p: every small size (where libswscale's filters are cut at the
// borders), every width to 256, the benchmark sizes, in parts as threads would convert them.
#include "platform/video/colour_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colour_conversion_reference.h"

namespace orva::test::video {
namespace {

using platform::video::convertYuvToRgb;
using platform::video::RgbToYuv420;
using platform::video::vectorYuvToRgb;

constexpr uint8_t kGuard = 0xA5;

struct ColourCase {
  int format;
  int colorSpace;
  bool fullRange;
};
const ColourCase kColourCases[] = {
    {AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, false}, {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, false},
    {AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, true},  {AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, true},
    {AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, true},   {AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, true},
    {AV_PIX_FMT_YUV422P, AVCOL_SPC_SMPTE170M, false}, {AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, true},
    {AV_PIX_FMT_YUVJ422P, AVCOL_SPC_BT470BG, true},   {AV_PIX_FMT_YUVJ422P, AVCOL_SPC_UNSPECIFIED, true},
};

// The vector conversion into rows of exactly width x 3 bytes, with guard bytes after the last
// row; any byte written past the rows fails.
std::vector<uint8_t> vectorRgb(const AVFrame& picture, const ColourCase& c, bool redFirst) {
  const auto coefficients = vectorYuvToRgb(picture.format, picture.width, picture.height, c.colorSpace, c.fullRange);
  if (!coefficients) return {};
  const size_t rowBytes = size_t(picture.width) * 3;
  std::vector<uint8_t> out(rowBytes * size_t(picture.height) + 64, kGuard);
  convertYuvToRgb(*coefficients, picture, out.data(), int32_t(rowBytes), redFirst);
  for (size_t i = rowBytes * size_t(picture.height); i < out.size(); ++i) {
    if (out[i] != kGuard) ADD_FAILURE() << "byte " << i << " past the rows written";
  }
  out.resize(rowBytes * size_t(picture.height));
  return out;
}

// The first differing pixel, or -1.
int64_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return int64_t(i / 3);
  }
  return -1;
}

bool skipWithoutVectorCode() { return !vectorYuvToRgb(AV_PIX_FMT_YUV420P, 16, 16, AVCOL_SPC_BT709, false).has_value(); }

// Every combination of Y, U and V (a 4096x4096 picture in which each 2x2 block has its own chroma
// pair and four luma values), so that no rounding or saturation step can differ unseen.
TEST(ColourConversion, EveryYuvValueGivesLibswscaleBytes) {
  if (skipWithoutVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  const int size = 4096;
  FrameOwner picture = allocatedPicture(AV_PIX_FMT_YUV420P, size, size);
  for (int by = 0; by < size / 2; ++by) {
    for (int bx = 0; bx < size / 2; ++bx) {
      const int block = by * (size / 2) + bx;
      const int chroma = block % 65536;
      const int lumaBase = (block / 65536) * 4;
      picture->data[1][by * picture->linesize[1] + bx] = uint8_t(chroma & 0xFF);
      picture->data[2][by * picture->linesize[2] + bx] = uint8_t(chroma >> 8);
      for (int i = 0; i < 4; ++i) {
        picture->data[0][(2 * by + i / 2) * picture->linesize[0] + 2 * bx + i % 2] = uint8_t(lumaBase + i);
      }
    }
  }
  for (const ColourCase& c : {kColourCases[0], kColourCases[1], kColourCases[2], kColourCases[3]}) {
    for (const bool redFirst : {true, false}) {
      const auto expected = libswscaleRgb(*picture, c.colorSpace, c.fullRange, redFirst);
      const auto got = vectorRgb(*picture, c, redFirst);
      EXPECT_EQ(firstDifference(got, expected), -1)
          << "colour space " << c.colorSpace << " full range " << c.fullRange << " red first " << redFirst;
    }
  }
}

// Random pictures of every width from 1 to 256 and the benchmark sizes, in each format, colour
// space and range: the layout of rows, the last pixels of a row and the chroma rows each row takes.
TEST(ColourConversion, EveryWidthAndFormatGivesLibswscaleBytes) {
  if (skipWithoutVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(26);
  std::vector<std::pair<int, int>> sizes;
  for (int width = 1; width <= 256; ++width) sizes.emplace_back(width, 2 + 2 * (width % 4));
  for (const auto& size : {std::pair{640, 480}, {854, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}}) {
    sizes.push_back(size);
  }
  for (const ColourCase& c : kColourCases) {
    for (const auto& [width, height] : sizes) {
      FrameOwner picture = randomPicture(c.format, width, height, random);
      const bool redFirst = (width + height) % 2 == 0;
      const auto expected = libswscaleRgb(*picture, c.colorSpace, c.fullRange, redFirst);
      const auto got = vectorRgb(*picture, c, redFirst);
      ASSERT_EQ(firstDifference(got, expected), -1) << av_get_pix_fmt_name(AVPixelFormat(c.format)) << " " << width
                                                    << "x" << height << " colour space " << c.colorSpace;
    }
  }
}

// What the vector code leaves to libswscale: odd heights (drawn by its general scaler), other
// formats, empty pictures.
TEST(ColourConversion, LeavesOtherPicturesToLibswscale) {
  if (skipWithoutVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  struct Case {
    int format, width, height;
  };
  for (const Case& c : {Case{AV_PIX_FMT_YUV420P, 16, 15}, Case{AV_PIX_FMT_YUV422P, 1, 1},
                        Case{AV_PIX_FMT_YUV444P, 16, 16}, Case{AV_PIX_FMT_NV12, 16, 16}, Case{AV_PIX_FMT_RGB24, 16, 16},
                        Case{AV_PIX_FMT_YUV420P10LE, 16, 16}, Case{AV_PIX_FMT_YUV420P, 0, 16}}) {
    EXPECT_FALSE(vectorYuvToRgb(c.format, c.width, c.height, AVCOL_SPC_BT709, false).has_value())
        << av_get_pix_fmt_name(AVPixelFormat(c.format)) << " " << c.width << "x" << c.height;
  }
}

// Random RGB rows, rowBytes apart; the bytes between rows random too.
std::vector<uint8_t> randomRgb(int32_t rowBytes, int height, std::mt19937& random) {
  std::vector<uint8_t> rows(size_t(rowBytes) * size_t(height));
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : rows) b = uint8_t(byte(random));
  return rows;
}

// The vector conversion of rows into a fresh picture, in `parts` parts converted one after
// another, last part first (any order must give the same picture).
FrameOwner vectorYuv420(const std::vector<uint8_t>& rgb, int32_t rowBytes, int width, int height, int parts = 1) {
  RgbToYuv420 converter;
  if (!converter.prepare(width, height, parts)) return {};
  FrameOwner picture = allocatedPicture(AV_PIX_FMT_YUV420P, width, height);
  for (int part = parts - 1; part >= 0; --part) converter.convert(rgb.data(), rowBytes, *picture, part);
  return picture;
}

bool skipWithoutRgbVectorCode() { return !RgbToYuv420().prepare(16, 16); }

TEST(ColourConversion, RgbToYuv420GivesLibswscaleBytesAtEverySize) {
  if (skipWithoutRgbVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(420);
  std::vector<std::pair<int, int>> sizes;
  for (int width = 1; width <= 40; ++width) {
    for (int height = 1; height <= 9; ++height) sizes.emplace_back(width, height);
  }
  for (int width = 41; width <= 256; ++width) sizes.emplace_back(width, 2 + width % 7);
  for (const auto& size :
       {std::pair{176, 144}, {321, 241}, {640, 480}, {854, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}}) {
    sizes.push_back(size);
  }
  for (const auto& [width, height] : sizes) {
    // Rows of exactly width x 3 bytes, and longer ones.
    const int32_t rowBytes = width * 3 + (width % 3 == 0 ? 0 : 5);
    const std::vector<uint8_t> rgb = randomRgb(rowBytes, height, random);
    FrameOwner expected = libswscaleYuv420(rgb.data(), rowBytes, width, height);
    FrameOwner got = vectorYuv420(rgb, rowBytes, width, height);
    ASSERT_TRUE(expected && got) << width << "x" << height;
    ASSERT_EQ(firstPlaneDifference(*got, *expected), "") << width << "x" << height;
  }
}

// Every RGB value once (a 4096x4096 picture), so that no weight or rounding step differs unseen;
// and pictures of flat colours, where the filters' sums meet saturation.
TEST(ColourConversion, RgbToYuv420GivesLibswscaleBytesForEveryColour) {
  if (skipWithoutRgbVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  const int size = 4096;
  std::vector<uint8_t> rgb(size_t(size) * size * 3);
  for (size_t i = 0; i < size_t(size) * size; ++i) {
    rgb[i * 3 + 0] = uint8_t(i >> 16);
    rgb[i * 3 + 1] = uint8_t(i >> 8);
    rgb[i * 3 + 2] = uint8_t(i);
  }
  FrameOwner expected = libswscaleYuv420(rgb.data(), size * 3, size, size);
  FrameOwner got = vectorYuv420(rgb, size * 3, size, size);
  ASSERT_TRUE(expected && got);
  EXPECT_EQ(firstPlaneDifference(*got, *expected), "");
  for (const uint8_t flat : {0, 1, 254, 255}) {
    const std::vector<uint8_t> plain(size_t(38) * 3 * 22, flat);
    FrameOwner flatExpected = libswscaleYuv420(plain.data(), 38 * 3, 38, 22);
    FrameOwner flatGot = vectorYuv420(plain, 38 * 3, 38, 22);
    EXPECT_EQ(firstPlaneDifference(*flatGot, *flatExpected), "") << "flat " << int(flat);
  }
}

// Parts converted apart (as on threads) give the picture of one pass and of libswscale's slice
// threads, also with more parts than chroma rows.
TEST(ColourConversion, RgbToYuv420PartsGiveTheWholePicture) {
  if (skipWithoutRgbVectorCode()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(7);
  for (const auto& [width, height] : {std::pair{1920, 1080}, {853, 481}, {64, 7}}) {
    const std::vector<uint8_t> rgb = randomRgb(width * 3, height, random);
    FrameOwner expected = libswscaleYuv420(rgb.data(), width * 3, width, height, 4);
    ASSERT_TRUE(expected);
    for (const int parts : {2, 3, 7, 64}) {
      FrameOwner got = vectorYuv420(rgb, width * 3, width, height, parts);
      ASSERT_TRUE(got);
      EXPECT_EQ(firstPlaneDifference(*got, *expected), "") << width << "x" << height << " in " << parts << " parts";
    }
  }
  RgbToYuv420 converter;
  EXPECT_FALSE(converter.prepare(0, 16));
  EXPECT_FALSE(converter.prepare(16, 16, 0));
  EXPECT_FALSE(converter.prepared());
}

}  // namespace
}  // namespace orva::test::video
