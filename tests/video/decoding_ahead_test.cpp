// The track's own decoder run ahead on a worker: for every request a host may make (stepping in
// either order, jumps back and forward, damaged and unreadable samples, a change of description,
// the end of the track) a decoder that decodes ahead answers exactly as one that does not, with the
// same pictures, byte for byte, and sends the codec the same packets.
#include <gtest/gtest.h>

#include <algorithm>

#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::DecoderSettings;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

MemoryTrack h264Track(int pictures) {
  return video::h264Track(kWidth, kHeight, pictures, {{"preset", "veryfast"}, {"bf", "2"}, {"g", "10"}, {"crf", "20"}});
}

MemoryTrack mpeg4Track(int pictures) {
  return encodedTrack("mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), kWidth, kHeight, pictures, testPictureRgb,
                      {{"g", "12"}, {"bf", "2"}});
}

struct Case {
  const char* name;
  MemoryTrack track;
};

std::vector<Case> cases() {
  std::vector<Case> made;
  made.push_back({"H.264 with B-frames", h264Track(40)});
  {
    MemoryTrack track = h264Track(40);
    track.samples()[25].readable = false;
    made.push_back({"H.264, sample 25 unreadable", std::move(track)});
  }
  {
    MemoryTrack track = h264Track(30);
    track.samples().back().readable = false;
    made.push_back({"H.264, last sample unreadable", std::move(track)});
  }
  made.push_back({"MPEG-4 with B-frames", mpeg4Track(40)});
  {
    MemoryTrack track = mpeg4Track(40);
    for (uint32_t i = 14; i < 18; ++i) std::fill(track.samples()[i].bytes.begin(), track.samples()[i].bytes.end(), 0);
    made.push_back({"MPEG-4, samples 14-17 damaged", std::move(track)});
  }
  {
    // Reordered pictures the composition offsets do not state: known by the order they come out.
    MemoryTrack track = mpeg4Track(40);
    for (auto& sample : track.samples()) sample.info.compositionOffset = 0;
    made.push_back({"MPEG-4, order undescribed", std::move(track)});
  }
  {
    MemoryTrack track;
    const uint32_t animation =
        track.addDescription(videoDescription(descriptionFields(fourCC("rle "), kWidth, kHeight)));
    const uint32_t mpeg4 = track.addDescription(videoDescription(descriptionFields(fourCC("mp4v"), kWidth, kHeight)));
    track.addStream(encodePictures("qtrle", AV_PIX_FMT_RGB24, kWidth, kHeight, 10, {{"g", "4"}}, false, 0), animation);
    track.addStream(encodePictures("mpeg4", AV_PIX_FMT_YUV420P, kWidth, kHeight, 12, {{"g", "6"}}, false, 10), mpeg4);
    track.addStream(encodePictures("qtrle", AV_PIX_FMT_RGB24, kWidth, kHeight, 8, {{"g", "4"}}, false, 22), animation);
    made.push_back({"Animation, MPEG-4, Animation", std::move(track)});
  }
  return made;
}

// What a host asks: every picture in presentation order, jumps back and forward and around the
// end, then every sample in decode order, then past the end.
std::vector<uint32_t> requests(const MemoryTrack& track) {
  const uint32_t count = track.sampleCount();
  std::vector<uint32_t> asked = track.presentationOrder();
  for (const uint32_t sample : {count / 2, 3u, count - 1, 0u, 1u, 2u, count / 2 + 5, count / 2 + 6, 17u, 16u})
    asked.push_back(std::min(sample, count - 1));
  for (uint32_t sample = 0; sample < count; ++sample) asked.push_back(sample);
  asked.push_back(count);
  return asked;
}

TEST(DecodingAhead, AnswersAsDecodingOnTheCallersThread) {
  for (Case& c : cases()) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
      DecoderSettings alone{threads};
      alone.picturesAhead = 0;
      DecoderSettings ahead{threads};
      ahead.picturesAhead = 2;
      TrackPictureDecoder reference(c.track, alone);
      TrackPictureDecoder decoder(c.track, ahead);
      int failures = 0;
      for (const uint32_t sample : requests(c.track)) {
        const platform::OSErr expected = reference.showSample(sample);
        ASSERT_EQ(decoder.showSample(sample), expected) << "sample " << sample;
        if (expected != err::noErr) ++failures;
        ASSERT_EQ(decoder.currentSample(), reference.currentSample()) << "sample " << sample;
        ASSERT_TRUE(drawnPicture(decoder, kWidth, kHeight) == drawnPicture(reference, kWidth, kHeight))
            << "sample " << sample;
      }
      EXPECT_EQ(decoder.packetsSent(), reference.packetsSent());
      EXPECT_EQ(decoder.restarts(), reference.restarts());
      EXPECT_GT(failures, 0) << "past the end fails at least";
      EXPECT_EQ(reference.picturesReceivedAhead(), 0u);
      EXPECT_GT(decoder.picturesReceivedAhead(), c.track.sampleCount() / 2) << "the worker took most pictures out";
    }
  }
}

// A decoder that goes while its worker decodes ahead (the host closes the movie mid-play, or
// seeks) ends the worker first; ThreadSanitizer runs this too.
TEST(DecodingAhead, EndsWhileItsWorkerDecodes) {
  MemoryTrack track = h264Track(60);
  for (int round = 0; round < 20; ++round) {
    TrackPictureDecoder decoder(track, DecoderSettings{4});
    for (uint32_t sample = 0; sample < uint32_t(round); ++sample) ASSERT_EQ(decoder.showSample(sample), err::noErr);
    if (round % 3 == 0) {
      ASSERT_EQ(decoder.showSample(uint32_t(50 - round)), err::noErr);
    }
  }
}

}  // namespace
}  // namespace orva::test::video
