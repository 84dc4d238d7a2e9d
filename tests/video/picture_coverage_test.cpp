// Every pixel of the rectangle is drawn, at every width and from every pixel format a decoder
// hands over: libswscale 5.1's fast YUV 4:2:0 to BGR24 path converts whole groups of 8 pixels
// and, when a group would pass a row of exactly width x 3 bytes, leaves the row's last pixels
// unwritten (widths 854, 678, 3026 in real movies). Red-green-blue destinations, converted
// straight into that order, hold the same pixels as blue-green-red ones; a drawer with slice
// threads draws the same bytes as one without. And turned pictures: each of the eight turns
// and mirrors of a track matrix puts each pixel where the matrix says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/video/picture_drawer.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::FrameOwner;
using platform::ScaleContextOwner;
using platform::video::PictureDrawer;
using platform::video::PictureOrientation;
using platform::video::PixelOrder;
namespace err = platform::err;

// A picture of format, made from the RGB test picture by libswscale (or, for formats libswscale
// cannot write, with plane bytes in a pattern).
FrameOwner pictureOf(AVPixelFormat format, int width, int height) {
  FrameOwner frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  if (!sws_isSupportedOutput(format)) {
    for (int plane = 0; plane < 4 && frame->buf[plane]; ++plane) {
      for (size_t i = 0; i < frame->buf[plane]->size; ++i) frame->buf[plane]->data[i] = uint8_t(i * 37 + plane * 11);
    }
    return frame;
  }
  const std::vector<uint8_t> rgb = testPictureRgb(3, width, height);
  ScaleContextOwner context(
      sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format, SWS_POINT, nullptr, nullptr, nullptr));
  if (!context) return nullptr;
  const uint8_t* source[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {width * 3, 0, 0, 0};
  sws_scale(context.get(), source, sourceStrides, 0, height, frame->data, frame->linesize);
  return frame;
}

// The picture drawn whole into a destination with rows of exactly width x 3 bytes, prefilled with
// fill, and guard bytes after the last row that must keep fill.
std::vector<uint8_t> drawnWhole(PictureDrawer& drawer, const AVFrame& picture, int width, int height, uint8_t fill,
                                bool* guardKept, PictureOrientation orientation = {},
                                PixelOrder order = PixelOrder::blueGreenRed) {
  constexpr size_t kGuard = 256;
  const int32_t rowBytes = width * 3;
  std::vector<uint8_t> destination(size_t(rowBytes) * height + kGuard, fill);
  const Rect area = rect(0, 0, height, width);
  EXPECT_EQ(drawer.draw(picture, destination.data(), rowBytes, area, area, area, orientation, order), err::noErr);
  *guardKept = std::all_of(destination.end() - kGuard, destination.end(), [fill](uint8_t b) { return b == fill; });
  destination.resize(destination.size() - kGuard);
  return destination;
}

TEST(PictureCoverage, EveryPixelIsDrawnAtEveryWidth) {
  const AVPixelFormat formats[] = {
      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV422P,      AV_PIX_FMT_YUVJ422P,
      AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV410P,     AV_PIX_FMT_YUV411P,      AV_PIX_FMT_YUV420P10LE,
      AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_NV12,
      AV_PIX_FMT_UYVY422,     AV_PIX_FMT_YUYV422,     AV_PIX_FMT_RGB24,        AV_PIX_FMT_BGR24,
      AV_PIX_FMT_ARGB,        AV_PIX_FMT_RGBA,        AV_PIX_FMT_BGRA,         AV_PIX_FMT_RGB555BE,
      AV_PIX_FMT_RGB565LE,    AV_PIX_FMT_PAL8,        AV_PIX_FMT_GRAY8,        AV_PIX_FMT_MONOWHITE,
      AV_PIX_FMT_GBRP,        AV_PIX_FMT_RGB48BE,
  };
  const AVPixelFormat kRoundedApart[] = {AV_PIX_FMT_NV12,       AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUYV422,
                                         AV_PIX_FMT_YUV410P,    AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV420P10LE,
                                         AV_PIX_FMT_YUV422P10LE};
  std::vector<int> widths;
  for (int w = 1; w <= 24; ++w) widths.push_back(w);
  for (int w = 670; w <= 682; ++w) widths.push_back(w);
  for (int w = 846; w <= 862; ++w) widths.push_back(w);
  for (int w : {3025, 3026, 3027}) widths.push_back(w);
  constexpr int kHeight = 6;
  for (const AVPixelFormat format : formats) {
    for (const int width : widths) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " width " + std::to_string(width));
      const FrameOwner picture = pictureOf(format, width, kHeight);
      ASSERT_TRUE(picture);
      PictureDrawer drawer;
      bool guardBlack = false, guardWhite = false;
      const auto onBlack = drawnWhole(drawer, *picture, width, kHeight, 0x00, &guardBlack);
      const auto onWhite = drawnWhole(drawer, *picture, width, kHeight, 0xFF, &guardWhite);
      EXPECT_TRUE(guardBlack && guardWhite) << "wrote past the last row";
      // A pixel left unwritten keeps the fill, which differs between the two destinations.
      size_t firstDifference = 0;
      while (firstDifference < onBlack.size() && onBlack[firstDifference] == onWhite[firstDifference])
        ++firstDifference;
      EXPECT_EQ(firstDifference, onBlack.size()) << "pixel " << firstDifference / 3 % size_t(width) << " of row "
                                                 << firstDifference / 3 / size_t(width) << " not drawn";
      // The same drawer, now into red-green-blue: every pixel (the same on both fills), nothing past
      // the end, and each the blue-green-red pixel with its first and third bytes exchanged.
      // libswscale 6 writes blue-green-red from some formats at even widths with SIMD code of its
      // own rounding, and red-green-blue in C, as the ffmpeg tool converts: there a pixel may be
      // one step away (48.8 dB at worst measured), where it cannot be a channel off.
      bool guardRgbWhite = false, guardRgbBlack = false;
      const auto inRgb =
          drawnWhole(drawer, *picture, width, kHeight, 0xFF, &guardRgbWhite, {}, PixelOrder::redGreenBlue);
      const auto inRgbOnBlack =
          drawnWhole(drawer, *picture, width, kHeight, 0x00, &guardRgbBlack, {}, PixelOrder::redGreenBlue);
      EXPECT_TRUE(guardRgbWhite && guardRgbBlack) << "wrote past the last row in red-green-blue";
      EXPECT_TRUE(inRgb == inRgbOnBlack) << "a pixel left unwritten in red-green-blue";
      std::vector<uint8_t> exchanged(onWhite);
      for (size_t p = 0; p < exchanged.size() / 3; ++p) std::swap(exchanged[3 * p], exchanged[3 * p + 2]);
      if (std::find(std::begin(kRoundedApart), std::end(kRoundedApart), format) == std::end(kRoundedApart)) {
        EXPECT_TRUE(inRgb == exchanged) << "red-green-blue is not blue-green-red exchanged";
      } else {
        EXPECT_GE(psnr(exchanged, inRgb), 45.0);
      }
      PictureDrawer sliced(4);
      bool guardSliced = false;
      EXPECT_TRUE(drawnWhole(sliced, *picture, width, kHeight, 0xFF, &guardSliced, {}, PixelOrder::redGreenBlue) ==
                  inRgb)
          << "slice threads change the picture";
      EXPECT_TRUE(guardSliced) << "wrote past the last row with slice threads";
    }
  }
}

// Slice threads draw the same bytes as one thread, over pictures of many rows (each thread a
// band of them), straight and scaled, at widths that draw straight into the destination (1920)
// and through the scratch buffer (190: libswscale writes past the row).
TEST(PictureCoverage, SliceThreadsDrawTheSameBytes) {
  struct Case {
    AVPixelFormat format;
    int width, height;
    int drawnWidth, drawnHeight;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1080}, {AV_PIX_FMT_YUVJ420P, 1920, 1080, 1920, 1080},
      {AV_PIX_FMT_NV12, 1920, 1080, 1920, 1080},    {AV_PIX_FMT_YUV422P10LE, 1920, 1080, 1920, 1080},
      {AV_PIX_FMT_YUV420P, 190, 141, 190, 141},     {AV_PIX_FMT_YUV420P, 640, 480, 1280, 963},
      {AV_PIX_FMT_RGB24, 1920, 1080, 1920, 1080},   {AV_PIX_FMT_PAL8, 320, 241, 640, 482},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " drawn " + std::to_string(c.drawnWidth) + "x" +
                 std::to_string(c.drawnHeight));
    const FrameOwner picture = pictureOf(c.format, c.width, c.height);
    ASSERT_TRUE(picture);
    const int32_t rowBytes = c.drawnWidth * 3;
    const Rect area = rect(0, 0, c.drawnHeight, c.drawnWidth);
    std::vector<uint8_t> single(size_t(rowBytes) * c.drawnHeight, 0x5A);
    PictureDrawer oneThread;
    ASSERT_EQ(oneThread.draw(*picture, single.data(), rowBytes, area, area, area, {}, PixelOrder::redGreenBlue),
              err::noErr);
    for (const int threads : {2, 3, 4}) {
      PictureDrawer sliced(threads);
      for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> drawn(single.size(), 0x5A);
        ASSERT_EQ(sliced.draw(*picture, drawn.data(), rowBytes, area, area, area, {}, PixelOrder::redGreenBlue),
                  err::noErr);
        EXPECT_TRUE(drawn == single) << threads << " threads, round " << round;
      }
    }
  }
}

// Each turn and mirror of a picture drawn into a rectangle of its turned size: every pixel is the
// unturned drawing's pixel at the place the matrix maps it from (the turned pictures differ from
// each other, so a wrong turn shows).
TEST(PictureCoverage, TurnsAndMirrorsPutEachPixelWhereTheMatrixSays) {
  constexpr int kFixedOne = 0x10000;
  struct Case {
    const char* name;
    int32_t a, b, c, d;
    // Where destination pixel (x, y) of the w x h rectangle comes from in the unturned picture.
    int (*sourceX)(int x, int y, int w, int h);
    int (*sourceY)(int x, int y, int w, int h);
  };
  const Case cases[] = {
      {"identity", kFixedOne, 0, 0, kFixedOne, [](int x, int, int, int) { return x; },
       [](int, int y, int, int) { return y; }},
      {"mirrored left to right", -kFixedOne, 0, 0, kFixedOne, [](int x, int, int w, int) { return w - 1 - x; },
       [](int, int y, int, int) { return y; }},
      {"mirrored top to bottom", kFixedOne, 0, 0, -kFixedOne, [](int x, int, int, int) { return x; },
       [](int, int y, int, int h) { return h - 1 - y; }},
      {"half a turn", -kFixedOne, 0, 0, -kFixedOne, [](int x, int, int w, int) { return w - 1 - x; },
       [](int, int y, int, int h) { return h - 1 - y; }},
      // (x, y) -> (-y, x): a quarter turn clockwise on the screen, as phones record upright.
      {"quarter turn clockwise", 0, kFixedOne, -kFixedOne, 0, [](int, int y, int, int) { return y; },
       [](int x, int, int w, int) { return w - 1 - x; }},
      {"quarter turn anticlockwise", 0, -kFixedOne, kFixedOne, 0, [](int, int y, int, int h) { return h - 1 - y; },
       [](int x, int, int, int) { return x; }},
      {"transposed", 0, kFixedOne, kFixedOne, 0, [](int, int y, int, int) { return y; },
       [](int x, int, int, int) { return x; }},
      {"transposed across the other diagonal", 0, -kFixedOne, -kFixedOne, 0,
       [](int, int y, int, int h) { return h - 1 - y; }, [](int x, int, int w, int) { return w - 1 - x; }},
  };
  constexpr int kWidth = 37;
  constexpr int kHeight = 22;
  const FrameOwner picture = pictureOf(AV_PIX_FMT_RGB24, kWidth, kHeight);
  ASSERT_TRUE(picture);
  PictureDrawer drawer;
  bool guardKept = false;
  const auto unturned = drawnWhole(drawer, *picture, kWidth, kHeight, 0x5A, &guardKept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t matrix[9] = {c.a, c.b, 0, c.c, c.d, 0, 0, 0, 0x40000000};
    const PictureOrientation orientation = platform::video::orientationOfMatrix(matrix);
    const int w = orientation.swapsAxes ? kHeight : kWidth;
    const int h = orientation.swapsAxes ? kWidth : kHeight;
    const auto turned = drawnWhole(drawer, *picture, w, h, 0x5A, &guardKept, orientation);
    EXPECT_TRUE(guardKept);
    const auto turnedRgb = drawnWhole(drawer, *picture, w, h, 0x5A, &guardKept, orientation, PixelOrder::redGreenBlue);
    EXPECT_TRUE(guardKept);
    for (size_t p = 0; p < turned.size() / 3; ++p) {
      ASSERT_TRUE(turnedRgb[3 * p] == turned[3 * p + 2] && turnedRgb[3 * p + 1] == turned[3 * p + 1] &&
                  turnedRgb[3 * p + 2] == turned[3 * p])
          << "pixel " << p << " in red-green-blue";
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = c.sourceX(x, y, w, h), sy = c.sourceY(x, y, w, h);
        const uint8_t* expected = &unturned[(size_t(sy) * kWidth + size_t(sx)) * 3];
        ASSERT_TRUE(std::equal(expected, expected + 3, &turned[(size_t(y) * w + size_t(x)) * 3]))
            << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace orva::test::video
