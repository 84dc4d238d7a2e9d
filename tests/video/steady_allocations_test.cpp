// Nothing is allocated per picture once a track plays: over 100 steady pictures (showSample and
// draw), our code makes no heap allocation.
//
// What is counted: calls of operator new, replaced for this test program. All C++ allocation goes
// through it (ours and the standard containers ours uses). FFmpeg is C and allocates with
// malloc and posix_memalign (av_malloc) only, never operator new, so its own pools (picture
// buffers, its packet references, its threads' work) are deliberately left out of the count.
#include "counting_operator_new.h"

#include <gtest/gtest.h>

#include "compression_test_support.h"
#include "platform/video/compression_sequence.h"
#include "test_paths.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr int kWarmUp = 30;
constexpr int kSteady = 100;

struct Counted {
  uint64_t allocations = 0;
  int failures = 0;
  uint64_t decodedAhead = 0;
};

// Plays the source in presentation order: kWarmUp pictures to let every buffer reach its size,
// then kSteady pictures counted.
Counted playCounted(const platform::video::VideoSampleSource& source, const std::vector<uint32_t>& order, int width,
                    int height, platform::video::DecoderSettings settings = {}) {
  TrackPictureDecoder decoder(source, settings);
  std::vector<uint8_t> destination(size_t(width) * height * 3);
  const Rect whole = rect(0, 0, height, width);
  Counted counted;
  for (int step = 0; step < kWarmUp + kSteady && step < int(order.size()); ++step) {
    if (step == kWarmUp) {
      countedAllocations = 0;
      countingAllocations = true;
    }
    if (decoder.showSample(order[size_t(step)]) != err::noErr) ++counted.failures;
    if (decoder.draw(destination.data(), width * 3, whole, whole, whole) != err::noErr) ++counted.failures;
  }
  countingAllocations = false;
  counted.allocations = uint64_t(countedAllocations.load());
  counted.decodedAhead = decoder.picturesDecodedAhead();
  return counted;
}

TEST(SteadyAllocations, NoneWhilePlaying) {
  struct Case {
    const char* name;
    const char* encoder;
    AVPixelFormat pixelFormat;
    FourCC format;
    int width;
    std::map<std::string, std::string> options;
    int threads = 0;
  };
  // 160 wide draws straight into the destination; 190 wide goes through the scratch buffer
  // (libswscale's YUV converters write past rows of that width).
  const Case cases[] = {
      {"mpeg4 160 wide", "mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 160, {{"g", "12"}, {"bf", "2"}}},
      {"mpeg4 190 wide", "mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 190, {{"g", "12"}}},
      {"Animation", "qtrle", AV_PIX_FMT_RGB24, fourCC("rle "), 160, {{"g", "12"}}},
      // Decoded ahead on four workers.
      {"Photo JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), 160, {}, 4},
  };
  constexpr int kHeight = 96;
  for (const Case& c : cases) {
    MemoryTrack track = encodedTrack(c.encoder, c.pixelFormat, c.format, c.width, kHeight, kWarmUp + kSteady,
                                     testPictureRgb, c.options);
    platform::video::DecoderSettings settings;
    settings.threadCount = c.threads;
    const Counted counted = playCounted(track, track.presentationOrder(), c.width, kHeight, settings);
    EXPECT_EQ(counted.failures, 0) << c.name;
    EXPECT_EQ(counted.allocations, 0u) << c.name;
    if (c.threads > 1) {
      EXPECT_EQ(counted.decodedAhead, uint64_t(kWarmUp + kSteady)) << c.name;
    }
  }
}

// The same through the container reader's sample source, on H.264 with B-frames from a file of
// 150 pictures.
TEST(SteadyAllocations, NoneWhilePlayingAMovieFile) {
  auto track = FileTrack::open(fixturePath("steady_h264_bframes.mov"), 0);
  ASSERT_TRUE(track);
  const auto order = track->presentationOrder();
  ASSERT_GE(order.size(), size_t(kWarmUp + kSteady));
  const Counted counted = playCounted(track->samples(), order, 640, 360);
  EXPECT_EQ(counted.failures, 0);
  EXPECT_EQ(counted.allocations, 0u);
}

// Compressing: after the first frames (the first reopens libavcodec's encoder with the data
// rate), compressSequenceFrame allocates nothing of ours.
TEST(SteadyAllocations, NoneWhileCompressing) {
  for (const auto& [width, height] : {std::pair{320, 240}, std::pair{1280, 720}}) {
    CompressionSetup setup(width, height);
    ASSERT_EQ(setup.begin(), err::noErr);
    const platform::DataRateParams params{dataRateFor(width, height, 0.5, 25), 0, 40, 12, 0, 0};
    ASSERT_EQ(platform::setCSequenceDataRateParams(setup.sequence, &params), err::noErr);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(naturalPictureRgb(i * 7, width, height));
    Counted counted;
    countedAllocations = 0;
    for (int step = 0; step < kWarmUp + kSteady; ++step) {
      int32_t size = 0;
      uint8_t similarity = 0;
      if (step >= kWarmUp) countingAllocations = true;
      const platform::OSErr result = setup.compress(pictures[size_t(step) % pictures.size()], size, similarity);
      countingAllocations = false;
      if (result != err::noErr) ++counted.failures;
    }
    counted.allocations = uint64_t(countedAllocations.load());
    EXPECT_EQ(counted.failures, 0) << width << "x" << height;
    EXPECT_EQ(counted.allocations, 0u) << width << "x" << height;
  }
}

// Compressing on the group encoders (1280x720): once the pool of pictures and the ring of
// compressed frames (at most 48) have been round four times, queuing a frame and taking back what is done
// allocates nothing of ours, on the caller's thread or on the encoders'.
TEST(SteadyAllocations, NoneWhileQueuingOnGroupEncoders) {
  constexpr int kWidth = 1280, kHeight = 720;
  CompressionSetup setup(kWidth, kHeight);
  ASSERT_EQ(setup.begin(), err::noErr);
  const platform::DataRateParams params{dataRateFor(kWidth, kHeight, 0.5, 25), 0, 40, 12, 0, 0};
  ASSERT_EQ(platform::setCSequenceDataRateParams(setup.sequence, &params), err::noErr);
  if (!platform::compressSequenceQueues(setup.sequence)) GTEST_SKIP() << "this processor compresses on one encoder";
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(naturalPictureRgb(i * 7, kWidth, kHeight));
  uint8_t* base = platform::pixBaseAddr(setup.pixMap);
  int failures = 0;
  const auto takeFrames = [&](platform::TakeFrameRule rule) {
    for (;;) {
      int32_t size = 0;
      uint8_t similarity = 0;
      bool taken = false;
      if (platform::compressSequenceTakeFrame(setup.sequence, rule, setup.frameData.data(), &size, &similarity,
                                              &taken) != err::noErr)
        ++failures;
      if (!taken) return;
    }
  };
  constexpr int kRingsWarmUp = 4 * 48;
  countedAllocations = 0;
  for (int step = 0; step < kRingsWarmUp + kSteady; ++step) {
    const std::vector<uint8_t>& picture = pictures[size_t(step) % pictures.size()];
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&picture[size_t(y) * kWidth * 3], size_t(kWidth) * 3, base + ptrdiff_t(y) * setup.pixMap->rowBytes);
    if (step == kRingsWarmUp) countingAllocations = true;
    if (platform::compressSequenceQueueFrame(setup.sequence, setup.pixMap, &setup.bounds) != err::noErr) ++failures;
    takeFrames(platform::TakeFrameRule::room);
  }
  takeFrames(platform::TakeFrameRule::all);
  countingAllocations = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(countedAllocations.load(), 0);
}

}  // namespace
}  // namespace orva::test::video
