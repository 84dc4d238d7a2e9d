// Presets, the video quality curve, format adjustment and size estimates, through the plug-in's
// encoder descriptor as a host calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orva.h"
#include "plugin_loader.h"

namespace {

using orva::test::plugin;

// Checks the encoder descriptor's arithmetic: quality points, the choice of the nearest preset,
// size estimates and the adjustment of formats, and at the end the core's own preset table. The
// fixture starts the platform for each test and supplies a valid picture-only format, which the
// tests then vary. Estimates are compared with figures worked out by hand, in which a fixed 10000
// bytes come on top of the video and sound parts. The preset table test stands outside the
// fixture, since it reads the table directly and not through the descriptor.
class Estimates : public ::testing::Test {
 protected:
  orva::test::StartedPlugin started;
  // Members are initialized in the order they are declared, so started is constructed before this
  // descriptor is fetched. Keep the two in this order.
  const ORVA_EncoderType* encoder = plugin().encoder();

  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads the curve after
  // a failed start. ASSERT_EQ cannot stand in a constructor, because it returns from the function
  // around it.
  void SetUp() override { ASSERT_EQ(started.initResult, ORVA_OK); }

  // Gives a format that passes the checks, with sound disabled. The sound fields are filled in all
  // the same, because 16 bits per sample are demanded even then; aspect 1.0 and pixel format 1 are
  // demanded as well.
  static ORVA_EncodeFormat videoOnly(int32_t width, int32_t height, double fps, double quality) {
    ORVA_EncodeFormat format{};
    format.videoEnabled = 1;
    format.video = {width, height, fps, 1.0};
    format.pixelFormat = 1;
    format.audio = {44100, 2, 16};
    format.videoQuality = quality;
    return format;
  }
};

TEST_F(Estimates, CurvePoints) {
  struct Point {
    int32_t index;
    double quality;
  };
  // Quality is index / 1000 over the whole curve, ends included. The comparison allows the last
  // few bits of a double to differ.
  for (const Point p : {Point{0, 0.0}, Point{1, 0.001}, Point{250, 0.25}, Point{500, 0.5}, Point{750, 0.75},
                        Point{999, 0.999}, Point{1000, 1.0}})
    EXPECT_DOUBLE_EQ(encoder->GetVideoQuality(encoder, p.index), p.quality) << p.index;
}

// The estimate of a 1 x 1 frame (one 16 x 16 block) at 1 frame per second for 8000 seconds is
// 256 x factor x 1000 bytes, which shows the factor of the chosen curve point through the interface.
TEST_F(Estimates, CurveFactorsAndNearestPoint) {
  struct Case {
    double quality;
    double factor;
  };
  const Case cases[] = {
      {0.0, 0.04},    {0.25, 0.12},      {0.5, 0.2},  {0.75, 0.23},  {1.0, 0.5},   {0.6, 0.212},
      {0.0004, 0.04}, {0.0006, 0.04032}, {50.0, 0.5}, {150.0, 0.04}, {-3.0, 0.04}, {std::nan(""), 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    ORVA_EncodeFormat format = videoOnly(1, 1, 1.0, c.quality);
    int64_t size = 0;
    ASSERT_EQ(encoder->EstimateSize(encoder, &size, &format, 8000.0, 0, nullptr), ORVA_OK);
    EXPECT_NEAR(double(size - 10000), 256 * c.factor * 1000, 1.0);
  }
}

TEST_F(Estimates, NearestAudioPreset) {
  // Sound only, 10 s, stereo host: the sound part names the preset.
  struct Case {
    double quality;
    int64_t soundBytes;
  };
  const Case cases[] = {
      {0.04, 13125},           // row 1: 10000 bit/s x 0.125 x 1.05 x 10
      {0.3, 63000},            // row 8
      {0.65, 320000 + 20000},  // tie between 0.5 and 0.8 goes to row 10 (32000 Hz stereo ima4)
      {0.8, 468560},           // row 11
      {50.0, 468560},          // 50 is within 100 of every row: the nearest is the highest
      {150.0, 13125},          // more than 100 from every row: the first
      {std::nan(""), 13125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    ORVA_EncodeFormat format{};
    format.audioEnabled = 1;
    format.video.pixelAspect = 1.0;
    format.pixelFormat = 1;
    format.audio = {44100, 2, 16};
    format.audioQuality = c.quality;
    int64_t size = 0;
    ASSERT_EQ(encoder->EstimateSize(encoder, &size, &format, 10.0, 0, nullptr), ORVA_OK);
    EXPECT_EQ(size - 10000, c.soundBytes);
  }
  // 0.65 is exactly as far from 0.5 as from 0.8 in double arithmetic, which is what makes it a tie.
  EXPECT_EQ(std::fabs(0.5 - 0.65), std::fabs(0.8 - 0.65));
}

TEST_F(Estimates, EstimateSizeFigures) {
  struct Case {
    const char* what;
    ORVA_EncodeFormat format;
    double seconds;
    int32_t mode;
    int64_t size;
  };
  ORVA_EncodeFormat withSound = videoOnly(320, 240, 25.0, 1.0);
  withSound.audioEnabled = 1;
  withSound.audioQuality = 0.3;
  const auto soundOnly = [](double quality) {
    ORVA_EncodeFormat format = videoOnly(320, 240, 25.0, 0.0);
    format.videoEnabled = 0;
    format.audioEnabled = 1;
    format.audioQuality = quality;
    return format;
  };
  ORVA_EncodeFormat monoHost = videoOnly(320, 240, 25.0, 0.0);
  monoHost.videoEnabled = 0;
  monoHost.audioEnabled = 1;
  monoHost.audio.channels = 1;
  monoHost.audioQuality = 0.8;
  const Case cases[] = {
      {"video q1 mode 0", videoOnly(320, 240, 25.0, 1.0), 10.0, 0, 1210000},
      {"video q1 mode 1", videoOnly(320, 240, 25.0, 1.0), 10.0, 1, 1200000 * 104 / 100 + 10000},
      {"video q1 mode 2", videoOnly(320, 240, 25.0, 1.0), 10.0, 2, 1320000 + 10000},
      {"video q1 mode 3", videoOnly(320, 240, 25.0, 1.0), 10.0, 3, 1560000 + 10000},
      {"video q0 mode 3 raised to 500 kbit/s", videoOnly(320, 240, 25.0, 0.0), 10.0, 3, 822500},
      {"video q0 mode 0 not raised", videoOnly(320, 240, 25.0, 0.0), 10.0, 0, 96000 + 10000},
      {"mode 7 is no mode", videoOnly(320, 240, 25.0, 1.0), 10.0, 7, 1210000},
      {"odd size rounds up to 16x16 blocks", videoOnly(321, 241, 25.0, 1.0), 10.0, 0, 1344000 + 10000},
      {"video and sound 0.3", withSound, 10.0, 0, 1210000 + 63000},
      {"mono host with stereo ima4 preset", monoHost, 10.0, 0, 248060 + 10000},
      {"zero duration", videoOnly(320, 240, 25.0, 1.0), 0.0, 0, 10000},
      // 10000 bit/s x 0.125 x 1.05 x 1.5 s = 1968.75 bytes of sound: the figure is truncated.
      {"sound part not whole", soundOnly(0.04), 1.5, 0, 1968 + 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t size = -1;
    int64_t second = -1;
    ASSERT_EQ(encoder->EstimateSize(encoder, &size, &c.format, c.seconds, c.mode, &second), ORVA_OK);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(second, c.size + 500000);
  }
  int64_t size = 0;
  ORVA_EncodeFormat format = videoOnly(320, 240, 25.0, 1.0);
  EXPECT_EQ(encoder->EstimateSize(encoder, &size, &format, 10.0, 0, nullptr), ORVA_OK) << "second figure optional";
  EXPECT_EQ(size, 1210000);
}

TEST_F(Estimates, AbsurdInputsStayDefined) {
  ORVA_EncodeFormat format = videoOnly(INT32_MAX, INT32_MAX, 1e300, 1.0);
  format.audioEnabled = 1;
  format.audio.channels = INT32_MAX;
  format.audioQuality = 0.8;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // A duration beyond any file saturates both figures at the largest size, a duration that is no
  // number counts as none (the container's 10000 bytes alone), and a negative one never gives
  // more than that; the second figure stays 500000 above the first unless it saturates.
  struct Case {
    double seconds;
    int64_t size;  // -1: at most the container's bytes
  };
  for (const Case c :
       {Case{1e300, kMost}, Case{std::numeric_limits<double>::infinity(), kMost}, Case{std::nan(""), 10000},
        Case{-1e300, -1}, Case{-std::numeric_limits<double>::infinity(), -1}}) {
    SCOPED_TRACE(c.seconds);
    int64_t size = 0;
    int64_t second = 0;
    ASSERT_EQ(encoder->EstimateSize(encoder, &size, &format, c.seconds, 3, &second), ORVA_OK);
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_LE(size, 10000);
    }
    EXPECT_EQ(second, size > kMost - 500000 ? kMost : size + 500000);
  }
}

TEST_F(Estimates, FormatChecksWriteNothing) {
  struct Case {
    const char* what;
    void (*spoil)(ORVA_EncodeFormat&);
  };
  const Case cases[] = {
      {"aspect 1.0000001", [](ORVA_EncodeFormat& f) { f.video.pixelAspect = 1.0000001; }},
      {"aspect 0.9999999", [](ORVA_EncodeFormat& f) { f.video.pixelAspect = 0.9999999; }},
      {"aspect NaN", [](ORVA_EncodeFormat& f) { f.video.pixelAspect = std::nan(""); }},
      {"8-bit sound, even with sound disabled", [](ORVA_EncodeFormat& f) { f.audio.bitsPerSample = 8; }},
      {"pixel format 2", [](ORVA_EncodeFormat& f) { f.pixelFormat = 2; }},
      {"pixel format 0", [](ORVA_EncodeFormat& f) { f.pixelFormat = 0; }},
      {"both tracks disabled",
       [](ORVA_EncodeFormat& f) {
         f.videoEnabled = 0;
         f.audioEnabled = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ORVA_EncodeFormat format = videoOnly(320, 240, 25.0, 0.5);
    c.spoil(format);
    int64_t size = 12345;
    int64_t second = 67890;
    EXPECT_EQ(encoder->EstimateSize(encoder, &size, &format, 10.0, 0, &second), ORVA_ERR_BAD_PARAMETER);
    EXPECT_EQ(size, 12345);
    EXPECT_EQ(second, 67890);
  }
}

TEST_F(Estimates, AdjustVideoFormat) {
  struct Case {
    ORVA_VideoFormat in;
    int32_t width;
    int32_t height;
  };
  const Case cases[] = {
      {{720, 576, 25.0, 1.0926}, 786, 576},  // 786.672 truncated, already even
      {{720, 480, 29.97, 0.9}, 720, 534},    // 533.33 truncated to 533, then made even
      {{321, 241, 25.0, 1.0}, 322, 242},    {{320, 240, 25.0, 1.0}, 320, 240}, {{101, 100, 25.0, 2.0}, 202, 100},
  };
  for (const Case& c : cases) {
    ORVA_VideoFormat format = c.in;
    EXPECT_EQ(encoder->AdjustVideoFormat(encoder, &format), ORVA_OK);
    EXPECT_EQ(format.width, c.width) << c.in.width << "x" << c.in.height << " aspect " << c.in.pixelAspect;
    EXPECT_EQ(format.height, c.height);
    EXPECT_EQ(format.pixelAspect, 1.0);
    EXPECT_EQ(format.frameRate, c.in.frameRate) << "the frame rate is not touched";
  }
  ORVA_VideoFormat extreme{INT32_MAX, 3, 25.0, 0.0};  // height / 0 saturates, then stays even
  EXPECT_EQ(encoder->AdjustVideoFormat(encoder, &extreme), ORVA_OK);
  EXPECT_EQ(extreme.width % 2, 0);
  EXPECT_EQ(extreme.height % 2, 0);
}

TEST_F(Estimates, AdjustAudioFormat) {
  ORVA_AudioFormat format{48000, 6, 24};
  EXPECT_EQ(encoder->AdjustAudioFormat(encoder, &format), ORVA_OK);
  EXPECT_EQ(format.sampleRate, 48000);
  EXPECT_EQ(format.channels, 6);
  // The sample size alone is changed, to the 16 bits that the format checks demand. Rate and
  // channels stay as the host gave them, even six channels.
  EXPECT_EQ(format.bitsPerSample, 16);
}

// The preset rows and their configuration blocks, from the core's table.
}  // namespace
