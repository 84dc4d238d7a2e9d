// How the picture engine behaves around its edges: a track with two sample descriptions, samples
// whose bytes cannot be read, descriptions it refuses, and indexed pictures with the palettes of
// their descriptions (against ffmpeg's decode of the same crafted movies).
#include <gtest/gtest.h>

#include "test_paths.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::DecoderSettings;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

int pictureOf(const platform::video::VideoSampleSource& track, uint32_t sample) {
  return int(track.sample(sample).presentationTime() / 100);
}

// Photo-JPEG, then Animation with delta frames, then Photo-JPEG again, chosen per sample by the
// description index: the codec is reopened at each change, and a jump into either part decodes
// from a sync sample of that part.
TEST(TrackPictureDecoder, TrackWithTwoDescriptionsSwitchesCodecs) {
  constexpr int kWidth = 96;
  constexpr int kHeight = 64;
  MemoryTrack track;
  const auto jpeg = descriptionFields(fourCC("jpeg"), kWidth, kHeight);
  const auto animation = descriptionFields(fourCC("rle "), kWidth, kHeight);
  const uint32_t jpegDescription = track.addDescription(videoDescription(jpeg));
  const uint32_t animationDescription = track.addDescription(videoDescription(animation));
  track.addStream(encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 8, {}, false, 0), jpegDescription);
  track.addStream(encodePictures("qtrle", AV_PIX_FMT_RGB24, kWidth, kHeight, 8, {{"g", "4"}}, false, 8),
                  animationDescription);
  track.addStream(encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 6, {}, false, 16), jpegDescription);
  ASSERT_FALSE(track.sample(13).sync);  // the Animation part has delta frames

  auto expectPicture = [&](TrackPictureDecoder& decoder, uint32_t sample) {
    const auto drawn = drawnPicture(decoder, kWidth, kHeight);
    const auto source = testPictureBgr(pictureOf(track, sample), kWidth, kHeight);
    if (track.sample(sample).descriptionIndex == animationDescription) {
      EXPECT_TRUE(drawn == source) << "sample " << sample;
    } else {
      EXPECT_GE(psnr(drawn, source), 35.0) << "sample " << sample;
    }
  };
  TrackPictureDecoder decoder(track);
  for (uint32_t sample = 0; sample < track.sampleCount(); ++sample) {
    ASSERT_EQ(decoder.showSample(sample), err::noErr) << "sample " << sample;
    expectPicture(decoder, sample);
  }
  EXPECT_EQ(decoder.restarts(), 1u);  // description changes do not restart the track
  EXPECT_EQ(decoder.packetsSent(), uint64_t(track.sampleCount()));
  for (const uint32_t sample : {13u, 3u, 19u, 9u, 15u}) {
    ASSERT_EQ(decoder.showSample(sample), err::noErr) << "jump to " << sample;
    expectPicture(decoder, sample);
  }
}

// Descriptions the engine cannot use give their result code (and no picture, unless the codec
// opened and the sample before gives one); after a good picture, a refused one leaves it current.
TEST(TrackPictureDecoder, RefusedDescriptionsGiveTheirCode) {
  auto withDepth = [](FourCC format, int depth, int colorTableId = -1, std::vector<uint8_t> table = {}) {
    return videoDescription(descriptionFields(format, 32, 32, depth, colorTableId, std::move(table)));
  };
  std::vector<uint8_t> truncated = withDepth(fourCC("raw "), 24);
  truncated.resize(60);
  truncated[3] = 60;  // stated size follows the cut
  std::vector<uint8_t> oversized = withDepth(fourCC("raw "), 24);
  oversized[32] = 0x7F;  // width 32 512
  // A colour table that claims 16 entries and holds 2.
  const std::vector<uint8_t> shortTable{0,    0,    0,    0,    0, 0, 0, 15, 0, 0, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0,  0, 0, 0,    0};
  struct Case {
    const char* name;
    std::vector<uint8_t> description;
    platform::OSErr expected;
  };
  const Case cases[] = {
      {"unknown format", withDepth(fourCC("zzzz"), 24), err::noCodec},
      {"vector 'path' format, no decoder", withDepth(fourCC("path"), 24), err::noCodec},
      {"Animation at a depth it does not have", withDepth(fourCC("rle "), 7), err::codecFailed},
      {"no description", {}, err::badFormat},
      {"cut short", truncated, err::badFormat},
      {"picture too large", oversized, err::badFormat},
      {"colour table cut short", withDepth(fourCC("raw "), 8, 0, shortTable), err::badFormat},
  };
  for (const Case& c : cases) {
    MemoryTrack track = encodedTrack("png", AV_PIX_FMT_RGB24, fourCC("png "), 32, 32, 2);
    const uint32_t refused = c.description.empty() ? 7 : track.addDescription(c.description);
    track.samples()[1].info.descriptionIndex = refused;
    TrackPictureDecoder decoder(track);
    EXPECT_EQ(decoder.showSample(1), c.expected) << c.name;
    // A picture that the codec could not decode leaves the picture before it current, as
    // stepping would; a description without a decoder leaves none.
    EXPECT_EQ(decoder.currentSample(), c.expected == err::codecFailed ? 0 : -1) << c.name;
    ASSERT_EQ(decoder.showSample(0), err::noErr) << c.name;
    EXPECT_EQ(decoder.showSample(1), c.expected) << c.name;
    EXPECT_EQ(decoder.currentSample(), 0) << c.name;
    EXPECT_TRUE(drawnPicture(decoder, 32, 32) == testPictureBgr(0, 32, 32)) << c.name;
  }
  MemoryTrack track = encodedTrack("png", AV_PIX_FMT_RGB24, fourCC("png "), 32, 32, 2);
  TrackPictureDecoder decoder(track);
  EXPECT_EQ(decoder.showSample(2), err::paramErr);
}

// A sample whose bytes cannot be read fails its own picture and those that depend on it, keeping
// the previous picture; the next sync sample decodes again.
TEST(TrackPictureDecoder, UnreadableSampleFailsOnlyThePicturesThatNeedIt) {
  MemoryTrack track = encodedTrack("qtrle", AV_PIX_FMT_RGB24, fourCC("rle "), 48, 32, 18, testPictureRgb, {{"g", "6"}});
  ASSERT_TRUE(track.sample(12).sync);
  ASSERT_FALSE(track.sample(8).sync);
  track.samples()[7].readable = false;
  TrackPictureDecoder decoder(track);
  for (uint32_t sample = 0; sample < 7; ++sample) ASSERT_EQ(decoder.showSample(sample), err::noErr);
  EXPECT_EQ(decoder.showSample(7), err::ioErr);
  EXPECT_EQ(decoder.showSample(8), err::ioErr);
  EXPECT_EQ(decoder.currentSample(), 6);
  EXPECT_TRUE(drawnPicture(decoder, 48, 32) == testPictureBgr(6, 48, 32));
  for (const uint32_t sample : {12u, 13u, 2u}) {
    ASSERT_EQ(decoder.showSample(sample), err::noErr) << sample;
    EXPECT_TRUE(drawnPicture(decoder, 48, 32) == testPictureBgr(int(sample), 48, 32)) << sample;
  }
}

// The samples after a picture are only needed to push it out of a codec that holds pictures back
// (B-frames, frame threads): when the track's last sample cannot be read, every other picture
// still comes out, by draining the codec.
TEST(TrackPictureDecoder, UnreadableLastSampleStillLetsTheOthersOut) {
  MemoryTrack track = h264Track(64, 48, 20, {{"preset", "veryfast"}, {"bf", "2"}, {"g", "10"}, {"crf", "10"}});
  const uint32_t last = track.sampleCount() - 1;
  track.samples()[last].readable = false;
  for (const int threads : {1, 4}) {
    TrackPictureDecoder decoder(track, DecoderSettings{threads});
    for (const uint32_t sample : track.presentationOrder()) {
      if (sample == last) {
        EXPECT_EQ(decoder.showSample(sample), err::ioErr);
        continue;
      }
      ASSERT_EQ(decoder.showSample(sample), err::noErr) << "sample " << sample << ", " << threads << " threads";
      EXPECT_GE(psnr(drawnPicture(decoder, 64, 48), testPictureBgr(pictureOf(track, sample), 64, 48)), 35.0);
    }
  }
}

// A jump decodes from the sync sample before the picture and skips the pictures presented before
// it that nothing refers to (H.264 B-frames that are not references): every picture reached by a
// jump back from the end is the picture stepping shows, byte for byte.
TEST(TrackPictureDecoder, JumpsGiveTheSteppedPictures) {
  MemoryTrack track =
      h264Track(64, 48, 40, {{"preset", "veryfast"}, {"bf", "3"}, {"b-pyramid", "none"}, {"g", "20"}, {"crf", "20"}});
  for (const int threads : {1, 4}) {
    TrackPictureDecoder stepping(track, DecoderSettings{threads});
    TrackPictureDecoder jumping(track, DecoderSettings{threads});
    const uint32_t last = track.presentationOrder().back();
    for (const uint32_t sample : track.presentationOrder()) {
      ASSERT_EQ(stepping.showSample(sample), err::noErr) << sample;
      ASSERT_EQ(jumping.showSample(last), err::noErr);
      ASSERT_EQ(jumping.showSample(sample), err::noErr) << sample;
      EXPECT_TRUE(drawnPicture(jumping, 64, 48) == drawnPicture(stepping, 64, 48))
          << "sample " << sample << ", " << threads << " threads";
    }
  }
}

// A jump to a picture the codec drops (a sample with no picture in it) fails, and the pictures a
// jump skipped on the way to it (presented before it, referred to by nothing) are not taken for
// dropped ones: a later jump to one of them decodes it.
TEST(TrackPictureDecoder, PicturesSkippedOnTheWayAreNotTakenForDropped) {
  MemoryTrack track =
      h264Track(64, 48, 40, {{"preset", "veryfast"}, {"bf", "3"}, {"b-pyramid", "none"}, {"g", "40"}, {"crf", "20"}});
  // The last sample in decode order presented before the middle, and the middle's own sample.
  const std::vector<uint32_t> order = track.presentationOrder();
  const uint32_t damaged = order[24];
  std::fill(track.samples()[damaged].bytes.begin(), track.samples()[damaged].bytes.end(), 0);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    TrackPictureDecoder stepping(track, DecoderSettings{threads});
    std::vector<platform::OSErr> stepped;
    for (const uint32_t sample : order) stepped.push_back(stepping.showSample(sample));
    ASSERT_NE(stepped[24], err::noErr) << "the emptied sample gives no picture";
    for (size_t before = 16; before < 24; ++before) {
      if (stepped[before] != err::noErr) continue;
      TrackPictureDecoder jumping(track, DecoderSettings{threads});
      ASSERT_EQ(jumping.showSample(order.back()), err::noErr);
      EXPECT_NE(jumping.showSample(damaged), err::noErr);
      EXPECT_EQ(jumping.showSample(order[before]), err::noErr) << "picture " << before << " after the failed jump";
    }
  }
}

// Indexed 'raw ' pictures in crafted movies, one per way a description names its palette; our
// decode (through the container reader) must equal ffmpeg's, byte for byte.
TEST(TrackPictureDecoder, IndexedPicturesUseTheirDescriptionsPalette) {
  constexpr int kSize = 16;
  struct Case {
    const char* name;
    int depth;
    int colorTableId;
    std::vector<uint8_t> colorTable;
  };
  // Four entries: seed, flags, size 3, then value, red, green, blue for each.
  const std::vector<uint8_t> ownTable{
      0,    0,    0,    0,    0, 0, 0,    3,    0,    0,    0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0,    1,    0xFF, 0xFF,
      0x00, 0x00, 0x00, 0x00, 0, 2, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0,    3,    0x40, 0x00, 0x40, 0x00, 0xC0, 0x00};
  const Case cases[] = {
      {"own table, 8 bits", 8, 0, ownTable},
      {"own table, 2 bits", 2, 0, ownTable},
      {"standard 8-bit table", 8, -1, {}},
      {"standard 4-bit table", 4, -1, {}},
      {"standard 2-bit table", 2, -1, {}},
      {"standard 1-bit table", 1, -1, {}},
      {"table ID 8 means the standard one", 8, 8, {}},
      {"8-bit greys", 40, -1, {}},
      {"4-bit greys", 36, -1, {}},
      {"2-bit greys", 34, -1, {}},
  };
  const std::string directory = scratchDirectory("indexed_pictures");
  int movieNumber = 0;
  for (const Case& c : cases) {
    const int bits = c.depth > 32 ? c.depth - 32 : c.depth;
    const int rowBytes = kSize * bits / 8;
    // Pixel n of the picture has index n modulo the number of colours.
    std::vector<uint8_t> picture(size_t(rowBytes) * kSize, 0);
    for (int n = 0; n < kSize * kSize; ++n) {
      const int index = n % (1 << bits);
      const int bit = n * bits;
      picture[size_t(bit / 8)] |= uint8_t(index << (8 - bits - bit % 8));
    }
    const std::string path = directory + "/indexed" + std::to_string(movieNumber++) + ".mov";
    writeOneSampleMovie(
        path, videoDescription(descriptionFields(fourCC("raw "), kSize, kSize, c.depth, c.colorTableId, c.colorTable)),
        picture, kSize, kSize);
    const auto expected = ffmpegPictures(path, 0, kSize, kSize);
    ASSERT_EQ(expected.size(), 1u) << c.name << ": ffmpeg decoded no picture";
    auto track = FileTrack::open(path, 0);
    ASSERT_TRUE(track) << c.name;
    TrackPictureDecoder decoder(track->samples());
    ASSERT_EQ(decoder.showSample(0), err::noErr) << c.name;
    EXPECT_TRUE(drawnPicture(decoder, kSize, kSize) == expected[0]) << c.name;
  }
}

}  // namespace
}  // namespace orva::test::video
