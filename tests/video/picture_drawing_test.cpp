// Drawing into a "24BG" destination: byte order, row lengths, the clip, scaling, and libswscale's
// habit of writing past the rectangle it is given.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <random>
#include <thread>
#include <vector>

#include "platform/video/picture_drawer.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::PixelOrder;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr uint8_t kUntouched = 0x5A;

std::vector<uint8_t> redPicture(int, int width, int height) { return solidPictureRgb(width, height, 255, 0, 0); }
std::vector<uint8_t> bluePicture(int, int width, int height) { return solidPictureRgb(width, height, 0, 0, 255); }

// A top-left pixel of pure red lands as bytes 0, 0, 255 (blue, green, red); pure blue as 255, 0, 0.
TEST(PictureDrawing, OffscreenBytesAreBlueGreenRed) {
  struct Case {
    const char* name;
    const char* encoder;
    FourCC format;
    PictureMaker picture;
    uint8_t expected[3];
  };
  const Case cases[] = {
      {"raw red", "rawvideo", fourCC("raw "), redPicture, {0, 0, 255}},
      {"raw blue", "rawvideo", fourCC("raw "), bluePicture, {255, 0, 0}},
      {"png red", "png", fourCC("png "), redPicture, {0, 0, 255}},
      {"png blue", "png", fourCC("png "), bluePicture, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    MemoryTrack track = encodedTrack(c.encoder, AV_PIX_FMT_RGB24, c.format, 64, 48, 1, c.picture);
    TrackPictureDecoder decoder(track);
    ASSERT_EQ(decoder.showSample(0), err::noErr) << c.name;
    const auto drawn = drawnPicture(decoder, 64, 48);
    for (int pixel : {0, 64 * 48 - 1}) {
      EXPECT_EQ(drawn[pixel * 3 + 0], c.expected[0]) << c.name << " pixel " << pixel;
      EXPECT_EQ(drawn[pixel * 3 + 1], c.expected[1]) << c.name << " pixel " << pixel;
      EXPECT_EQ(drawn[pixel * 3 + 2], c.expected[2]) << c.name << " pixel " << pixel;
    }
  }
}

// Rows of 15 bytes for a width of 5: each row begins 15 bytes after the one before, and nothing
// after the last row is written.
TEST(PictureDrawing, WidthFiveGivesRowsOfFifteenBytes) {
  for (const auto& [encoder, format] : {std::pair{"png", fourCC("png ")}, std::pair{"qtrle", fourCC("rle ")}}) {
    MemoryTrack track = encodedTrack(encoder, AV_PIX_FMT_RGB24, format, 5, 7, 3);
    TrackPictureDecoder decoder(track);
    for (uint32_t sample = 0; sample < 3; ++sample) {
      ASSERT_EQ(decoder.showSample(sample), err::noErr) << encoder;
      std::vector<uint8_t> destination(15 * 7 + 32, kUntouched);
      const Rect whole = rect(0, 0, 7, 5);
      ASSERT_EQ(decoder.draw(destination.data(), 15, whole, whole, whole), err::noErr);
      const auto source = testPictureBgr(int(sample), 5, 7);
      EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin())) << encoder << " sample " << sample;
      EXPECT_TRUE(std::all_of(destination.begin() + 105, destination.end(), [](uint8_t b) { return b == kUntouched; }))
          << encoder;
    }
  }
}

struct Destination {
  Rect bounds;
  int32_t rowBytes;
  std::vector<uint8_t> bytes;
  explicit Destination(Rect area, int32_t extraRowBytes = 0)
      : bounds(area),
        rowBytes((area.right - area.left) * 3 + extraRowBytes),
        bytes(size_t(rowBytes) * (area.bottom - area.top), kUntouched) {}
  const uint8_t* pixel(int x, int y) const {
    return &bytes[size_t(y - bounds.top) * rowBytes + size_t(x - bounds.left) * 3];
  }
};

bool inside(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Only pixels inside the clip, the destination and the track rectangle are written; at 1:1 each
// is the picture's pixel. Coordinates are the destination's, whose top-left is not (0, 0) here.
TEST(PictureDrawing, OnlyPixelsInsideTheClipAreWritten) {
  constexpr int kPictureWidth = 64;
  constexpr int kPictureHeight = 48;
  MemoryTrack track = encodedTrack("png", AV_PIX_FMT_RGB24, fourCC("png "), kPictureWidth, kPictureHeight, 1);
  const auto source = testPictureBgr(0, kPictureWidth, kPictureHeight);
  TrackPictureDecoder decoder(track);
  ASSERT_EQ(decoder.showSample(0), err::noErr);
  const Rect bounds = rect(100, 200, 180, 300);
  struct Case {
    const char* name;
    Rect track;
    Rect clip;
    bool straight;  // one pass straight into the destination, no scratch buffer
  };
  const Case cases[] = {
      {"clip holds the picture", rect(110, 220, 158, 284), bounds, true},
      {"clip cuts the picture", rect(110, 220, 158, 284), rect(100, 200, 130, 250), false},
      {"clip inside the picture", rect(110, 220, 158, 284), rect(120, 230, 121, 260), false},
      {"clip apart from the picture", rect(110, 220, 158, 284), rect(0, 0, 50, 50), true},
      {"picture past the destination's top-left", rect(90, 180, 138, 244), rect(-32768, -32768, 32767, 32767), false},
      {"picture past the destination's bottom-right", rect(150, 260, 198, 324), bounds, false},
  };
  for (const Case& c : cases) {
    Destination destination(bounds, 9);
    const uint64_t scratchBefore = decoder.scratchDrawings();
    ASSERT_EQ(decoder.draw(destination.bytes.data(), destination.rowBytes, bounds, c.track, c.clip), err::noErr)
        << c.name;
    EXPECT_EQ(decoder.scratchDrawings() == scratchBefore, c.straight) << c.name;
    int written = 0;
    for (int y = bounds.top; y < bounds.bottom; ++y) {
      for (int x = bounds.left; x < bounds.right; ++x) {
        const uint8_t* pixel = destination.pixel(x, y);
        if (inside(c.track, x, y) && inside(c.clip, x, y)) {
          const uint8_t* expected = &source[(size_t(y - c.track.top) * kPictureWidth + (x - c.track.left)) * 3];
          ASSERT_TRUE(std::equal(expected, expected + 3, pixel)) << c.name << " at " << x << "," << y;
          ++written;
        } else {
          ASSERT_TRUE(pixel[0] == kUntouched && pixel[1] == kUntouched && pixel[2] == kUntouched)
              << c.name << " wrote outside at " << x << "," << y;
        }
      }
      // The bytes after the row's last pixel belong to no pixel.
      const uint8_t* rowEnd = destination.pixel(bounds.right - 1, y) + 3;
      ASSERT_TRUE(std::all_of(rowEnd, rowEnd + 9, [](uint8_t b) { return b == kUntouched; })) << c.name;
    }
    if (std::string(c.name) != "clip apart from the picture") {
      EXPECT_GT(written, 0) << c.name;
    }
  }
}

// A scaled picture that the clip cuts shows the same pixels as the same picture drawn whole,
// also when the track rectangle is so large that only bands of its rows are scaled, and also in
// red-green-blue order (the whole picture's pixels with their first and third bytes exchanged).
TEST(PictureDrawing, ClippedScaledPictureMatchesTheWholeOne) {
  MemoryTrack track = encodedTrack("png", AV_PIX_FMT_RGB24, fourCC("png "), 64, 48, 1);
  TrackPictureDecoder decoder(track);
  ASSERT_EQ(decoder.showSample(0), err::noErr);
  struct Case {
    const char* name;
    Rect track;
    Rect clip;
  };
  const Case cases[] = {
      {"twice the size", rect(0, 0, 96, 128), rect(20, 30, 70, 101)},
      {"shrunk, odd size", rect(0, 0, 29, 37), rect(3, 5, 28, 36)},
      {"far larger than the destination", rect(0, 0, 4800, 4800), rect(2391, 1203, 2460, 1301)},
  };
  for (const Case& c : cases) {
    Destination whole(c.track);
    ASSERT_EQ(decoder.draw(whole.bytes.data(), whole.rowBytes, whole.bounds, c.track, c.track), err::noErr) << c.name;
    for (const PixelOrder order : {PixelOrder::blueGreenRed, PixelOrder::redGreenBlue}) {
      const bool redFirst = order == PixelOrder::redGreenBlue;
      Destination clipped(c.track);
      ASSERT_EQ(decoder.draw(clipped.bytes.data(), clipped.rowBytes, clipped.bounds, c.track, c.clip, {}, order),
                err::noErr)
          << c.name;
      for (int y = c.track.top; y < c.track.bottom; ++y) {
        for (int x = c.track.left; x < c.track.right; ++x) {
          const uint8_t* pixel = clipped.pixel(x, y);
          if (inside(c.clip, x, y)) {
            const uint8_t* w = whole.pixel(x, y);
            const uint8_t expected[3] = {redFirst ? w[2] : w[0], w[1], redFirst ? w[0] : w[2]};
            ASSERT_TRUE(std::equal(pixel, pixel + 3, expected))
                << c.name << (redFirst ? " red first" : "") << " at " << x << "," << y;
          } else {
            ASSERT_TRUE(pixel[0] == kUntouched && pixel[1] == kUntouched && pixel[2] == kUntouched)
                << c.name << " wrote outside at " << x << "," << y;
          }
        }
      }
    }
  }
}

// libswscale's fast YUV converters write whole groups of pixels past the end of a row (and of
// the last row) when the width is not a multiple of their group; drawn into a destination whose
// rows end where the picture does, nothing past a row or past the buffer may change.
TEST(PictureDrawing, NothingPastTheRowsChangesAtAnyWidth) {
  struct Case {
    const char* encoder;
    AVPixelFormat pixelFormat;
    FourCC format;
    int width;
    int drawnWidth;
  };
  const Case cases[] = {
      {"mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), 190, 190},
      {"mjpeg", AV_PIX_FMT_YUVJ422P, fourCC("jpeg"), 190, 190},
      {"mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 190, 190},
      {"mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 192, 192},
      {"mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 190, 285},
      {"png", AV_PIX_FMT_RGB24, fourCC("png "), 190, 190},
  };
  constexpr int kHeight = 40;
  for (const Case& c : cases) {
    MemoryTrack track = encodedTrack(c.encoder, c.pixelFormat, c.format, c.width, kHeight, 1);
    TrackPictureDecoder decoder(track);
    ASSERT_EQ(decoder.showSample(0), err::noErr) << c.encoder;
    for (const int guard : {0, 17}) {
      const Rect area = rect(0, 0, kHeight, c.drawnWidth);
      Destination destination(area, guard);
      destination.bytes.resize(destination.bytes.size() + 256, kUntouched);
      const uint64_t scratchBefore = decoder.scratchDrawings();
      ASSERT_EQ(decoder.draw(destination.bytes.data(), destination.rowBytes, area, area, area), err::noErr);
      // A width of 192 is whole groups for every converter: the usual single pass.
      if (c.drawnWidth == 192) {
        EXPECT_EQ(decoder.scratchDrawings(), scratchBefore) << c.encoder << " guard " << guard;
      }
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* rowEnd = destination.pixel(c.drawnWidth - 1, y) + 3;
        ASSERT_TRUE(std::all_of(rowEnd, rowEnd + guard, [](uint8_t b) { return b == kUntouched; }))
            << c.encoder << " " << av_get_pix_fmt_name(c.pixelFormat) << " width " << c.drawnWidth << " row " << y;
      }
      const auto tail = destination.bytes.end() - 256;
      EXPECT_TRUE(std::all_of(tail, destination.bytes.end(), [](uint8_t b) { return b == kUntouched; }))
          << c.encoder << " " << av_get_pix_fmt_name(c.pixelFormat) << " width " << c.drawnWidth << " guard " << guard;
      if (c.drawnWidth == c.width) {
        std::vector<uint8_t> drawn;
        for (int y = 0; y < kHeight; ++y) {
          const uint8_t* row = destination.pixel(0, y);
          drawn.insert(drawn.end(), row, row + c.width * 3);
        }
        EXPECT_GE(psnr(drawn, testPictureBgr(0, c.width, kHeight)), 35.0) << c.encoder << " width " << c.width;
      }
    }
  }
}

// Pictures larger than twice 1920x1080 are drawn in bands of rows on the drawer's threads: the
// same bytes as one pass, whatever the band edges (heights whose halves do not divide by the
// bands), in both byte orders and both chroma layouts, and nothing written past the rows.
TEST(PictureDrawing, LargePicturesDrawnInBandsGiveTheBytesOfOnePass) {
  struct Case {
    AVPixelFormat format;
    int width;
    int height;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 3840, 2160}, {AV_PIX_FMT_YUV420P, 2998, 1514}, {AV_PIX_FMT_YUVJ422P, 4096, 2162}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    platform::FrameOwner picture(av_frame_alloc());
    picture->format = c.format;
    picture->width = c.width;
    picture->height = c.height;
    ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 || c.format == AV_PIX_FMT_YUVJ422P ? c.height : c.height / 2;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < picture->linesize[plane]; ++x)
          picture->data[plane][y * picture->linesize[plane] + x] = uint8_t(random());
    }
    const Rect area = rect(0, 0, c.height, c.width);
    constexpr int kGuard = 5;
    const int32_t rowBytes = c.width * 3 + kGuard;
    for (const PixelOrder order : {PixelOrder::blueGreenRed, PixelOrder::redGreenBlue}) {
      std::vector<uint8_t> onePass(size_t(rowBytes) * c.height, kUntouched);
      std::vector<uint8_t> inBands(onePass.size(), kUntouched);
      platform::video::PictureDrawer alone(1);
      platform::video::PictureDrawer banded(4);
      ASSERT_EQ(alone.draw(*picture, onePass.data(), rowBytes, area, area, area, {}, order), err::noErr);
      ASSERT_EQ(banded.draw(*picture, inBands.data(), rowBytes, area, area, area, {}, order), err::noErr);
      EXPECT_TRUE(inBands == onePass) << av_get_pix_fmt_name(c.format) << " " << c.width << "x" << c.height;
      for (int y = 0; y < c.height; ++y) {
        const uint8_t* guard = inBands.data() + size_t(y) * rowBytes + c.width * 3;
        ASSERT_TRUE(std::all_of(guard, guard + kGuard, [](uint8_t b) { return b == kUntouched; })) << "row " << y;
      }
    }
  }
}

// The trial conversion that shows whether a converter keeps to its rectangle runs once per
// geometry in the process: a second drawer, a second track decoder (another session) and drawers
// on several threads at once reuse its answer and draw the same pixels. (The answer depends on the
// destination's address modulo 64 as well, so every destination here begins on 64 bytes.) The
// pictures are RGB, which libswscale draws (YUV 4:2:0 goes to the vector conversion, which needs
// no trial).
TEST(PictureDrawing, TrialConversionsAreKeptForTheProcess) {
  // A geometry no other test of this process draws: its first drawing must run a trial.
  constexpr int kWidth = 208, kHeight = 78;
  MemoryTrack track = encodedTrack("png", AV_PIX_FMT_RGB24, fourCC("png "), kWidth, kHeight, 1);
  const Rect area = rect(0, 0, kHeight, kWidth);
  constexpr size_t kBytes = size_t(kWidth) * 3 * kHeight;
  const auto drawOnce = [&](std::vector<uint8_t>& pixels) {
    TrackPictureDecoder decoder(track);
    if (decoder.showSample(0) != err::noErr) return false;
    std::vector<uint8_t> block(kBytes + 64, kUntouched);
    uint8_t* const start = block.data() + (64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64;
    const bool drawn = decoder.draw(start, kWidth * 3, area, area, area, {}, PixelOrder::redGreenBlue) == err::noErr;
    pixels.assign(start, start + kBytes);
    return drawn;
  };
  std::vector<uint8_t> first;
  const uint64_t before = platform::video::PictureDrawer::trialConversions();
  ASSERT_TRUE(drawOnce(first));
  const uint64_t afterFirst = platform::video::PictureDrawer::trialConversions();
  EXPECT_GE(afterFirst, before + 1) << "the first drawing of the geometry runs a trial";
  std::vector<uint8_t> second;
  ASSERT_TRUE(drawOnce(second));
  EXPECT_TRUE(second == first);
  constexpr int kThreads = 4;
  std::vector<std::vector<uint8_t>> drawn(kThreads);
  std::vector<char> ok(kThreads, 0);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { ok[size_t(i)] = drawOnce(drawn[size_t(i)]); });
    for (auto& thread : threads) thread.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(ok[size_t(i)]) << "thread " << i;
    EXPECT_TRUE(drawn[size_t(i)] == first) << "thread " << i;
  }
  EXPECT_EQ(platform::video::PictureDrawer::trialConversions(), afterFirst)
      << "later drawers of the geometry reuse the answer";
}

}  // namespace
}  // namespace orva::test::video
