// Pictures the codec drops: a run of damaged samples inside a group of pictures, asked for one by
// one as a host stepping through the movie asks. Decoding passes them once; asking for the next
// one must not decode the whole group again from its sync sample (which made stepping through a
// damaged movie cost the square of its group length; found by the decoder fuzzer).
#include <gtest/gtest.h>

#include <algorithm>

#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::DecoderSettings;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

TEST(TrackPictureDecoder, DroppedPicturesAreNotDecodedAgain) {
  constexpr uint32_t kPictures = 40;
  constexpr uint32_t kFirstDamaged = 1, kEndDamaged = 30;
  MemoryTrack track = encodedTrack("mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), 64, 48, int(kPictures), testPictureRgb,
                                   {{"g", "40"}, {"bf", "0"}});
  ASSERT_EQ(track.sampleCount(), kPictures);
  ASSERT_FALSE(track.sample(kFirstDamaged).sync);
  // No start code left in them: the codec finds no picture in these samples.
  for (uint32_t i = kFirstDamaged; i < kEndDamaged; ++i) {
    std::vector<uint8_t>& bytes = track.samples()[i].bytes;
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  }
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    DecoderSettings settings;
    settings.threadCount = threads;
    TrackPictureDecoder decoder(track, settings);
    for (uint32_t sample = 0; sample < kPictures; ++sample) {
      const bool damaged = sample >= kFirstDamaged && sample < kEndDamaged;
      EXPECT_EQ(decoder.showSample(sample), damaged ? err::codecFailed : err::noErr) << "sample " << sample;
    }
    // Each sample went to the codec once (the first decoding), not once per damaged picture.
    EXPECT_EQ(decoder.restarts(), 1u);
    EXPECT_LE(decoder.packetsSent(), 2 * uint64_t(kPictures));
    // A jump back decodes the group again, once, and its damaged pictures still fail.
    EXPECT_EQ(decoder.showSample(0), err::noErr);
    EXPECT_EQ(decoder.showSample(kFirstDamaged + 3), err::codecFailed);
    EXPECT_EQ(decoder.showSample(kEndDamaged + 2), err::noErr);
    EXPECT_LE(decoder.packetsSent(), 4 * uint64_t(kPictures));
  }
}

}  // namespace
}  // namespace orva::test::video
