// Pictures decoded ahead on workers, for codecs whose pictures stand alone (Motion JPEG, raw
// formats): whatever the host asks for, in whatever order, a decoder with workers gives the same
// result and the same picture as one without, and the workers really did the decoding.
#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "heap_usage.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::OSErr;
using platform::video::DecoderSettings;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kPictures = 24;

DecoderSettings withWorkers(int workers) {
  DecoderSettings settings;
  settings.threadCount = workers;
  return settings;
}

// Shows each sample of order on both decoders: the same result, and the same picture drawn.
// Answers how many steps failed (on both).
int expectSameSteps(TrackPictureDecoder& ahead, TrackPictureDecoder& alone, const std::vector<uint32_t>& order,
                    const std::string& what) {
  int failures = 0;
  for (const uint32_t sample : order) {
    const OSErr got = ahead.showSample(sample);
    const OSErr expected = alone.showSample(sample);
    EXPECT_EQ(got, expected) << what << ": sample " << sample;
    if (expected != err::noErr) ++failures;
    EXPECT_EQ(ahead.currentSample(), alone.currentSample()) << what << ": sample " << sample;
    EXPECT_TRUE(drawnPicture(ahead, kWidth, kHeight) == drawnPicture(alone, kWidth, kHeight))
        << what << ": the picture of sample " << sample << " differs";
  }
  return failures;
}

std::vector<uint32_t> allSamples(uint32_t count) {
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

struct StandAloneCase {
  const char* name;
  const char* encoder;
  AVPixelFormat pixelFormat;
  FourCC format;
};

void PrintTo(const StandAloneCase& c, std::ostream* out) { *out << c.name; }

class StandAlonePictures : public testing::TestWithParam<StandAloneCase> {};

// Stepping through the track: every picture comes from a worker (the first one too: its worker
// is free), and each equals the picture decoded on the caller's thread.
TEST_P(StandAlonePictures, SteppingTakesEveryLaterPictureFromTheWorkers) {
  const StandAloneCase& c = GetParam();
  MemoryTrack track = encodedTrack(c.encoder, c.pixelFormat, c.format, kWidth, kHeight, kPictures);
  for (const int workers : {2, 4}) {
    TrackPictureDecoder ahead(track, withWorkers(workers));
    TrackPictureDecoder alone(track, withWorkers(1));
    EXPECT_EQ(expectSameSteps(ahead, alone, allSamples(kPictures), c.name), 0);
    EXPECT_EQ(ahead.picturesDecodedAhead(), uint64_t(kPictures)) << c.name << " with " << workers << " workers";
    EXPECT_EQ(ahead.packetsSent(), 0u) << c.name << ": the caller's own decoder decoded nothing";
    EXPECT_EQ(alone.picturesDecodedAhead(), 0u);
  }
}

// Jumps back and forth, samples shown twice, every other sample, a jump past what was asked for
// ahead and back: the same pictures as without workers.
TEST_P(StandAlonePictures, JumpsAndSkipsGiveTheSamePictures) {
  const StandAloneCase& c = GetParam();
  MemoryTrack track = encodedTrack(c.encoder, c.pixelFormat, c.format, kWidth, kHeight, kPictures);
  const std::vector<uint32_t> order = {5, 6, 2, 9, 9, 3, 4, 20, 0, 2, 4, 6, 8, 10, 23, 22, 21, 1, 7, 7, 8, 15, 16};
  TrackPictureDecoder ahead(track, withWorkers(3));
  TrackPictureDecoder alone(track, withWorkers(1));
  EXPECT_EQ(expectSameSteps(ahead, alone, order, c.name), 0);
  EXPECT_GT(ahead.picturesDecodedAhead(), 0u) << c.name;
}

const StandAloneCase kStandAloneCases[] = {
    {"photo_jpeg", "mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg")},
    {"motion_jpeg_a", "mjpeg", AV_PIX_FMT_YUVJ422P, fourCC("mjpa")},
    {"raw_rgb", "rawvideo", AV_PIX_FMT_RGB24, fourCC("raw ")},
    {"targa", "targa", AV_PIX_FMT_BGR24, fourCC("tga ")},
};

INSTANTIATE_TEST_SUITE_P(Codecs, StandAlonePictures, testing::ValuesIn(kStandAloneCases),
                         [](const testing::TestParamInfo<StandAloneCase>& info) {
                           return std::string(info.param.name);
                         });

// Codecs whose pictures depend on others, or that libavcodec threads itself, are not decoded
// ahead however many threads the decoder has.
TEST(PicturesAhead, NotForCodecsWithReferencesOrThreadsOfTheirOwn) {
  struct Case {
    const char* name;
    const char* encoder;
    AVPixelFormat pixelFormat;
    FourCC format;
    std::map<std::string, std::string> options;
  };
  const Case cases[] = {
      {"mpeg4", "mpeg4", AV_PIX_FMT_YUV420P, fourCC("mp4v"), {{"g", "12"}}},
      {"png (frame threads)", "png", AV_PIX_FMT_RGB24, fourCC("png "), {}},
      {"Animation", "qtrle", AV_PIX_FMT_RGB24, fourCC("rle "), {{"g", "12"}}},
  };
  for (const Case& c : cases) {
    MemoryTrack track =
        encodedTrack(c.encoder, c.pixelFormat, c.format, kWidth, kHeight, 12, testPictureRgb, c.options);
    TrackPictureDecoder decoder(track, withWorkers(4));
    for (uint32_t sample = 0; sample < 12; ++sample) ASSERT_EQ(decoder.showSample(sample), err::noErr) << c.name;
    EXPECT_EQ(decoder.picturesDecodedAhead(), 0u) << c.name;
  }
}

// A sample that does not decode and one whose bytes cannot be read, both among the pictures asked
// for ahead: the caller hears the same failures as without workers (the picture before stays
// current), and the pictures after them still come from the workers.
TEST(PicturesAhead, FailuresAreTheCallersOwn) {
  MemoryTrack track = encodedTrack("mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), kWidth, kHeight, kPictures);
  auto& damaged = track.samples()[5].bytes;
  std::fill(damaged.begin() + 2, damaged.end(), uint8_t(0xFF));  // the start marker stays, the rest is gone
  track.samples()[9].readable = false;
  track.samples()[10].bytes.clear();
  TrackPictureDecoder ahead(track, withWorkers(4));
  TrackPictureDecoder alone(track, withWorkers(1));
  const std::vector<uint32_t> damagedPart = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<uint32_t> restPart = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  for (const char* pass : {"first pass", "second pass"}) {
    EXPECT_EQ(expectSameSteps(ahead, alone, damagedPart, pass), 3) << pass;
    const uint64_t before = ahead.picturesDecodedAhead();
    EXPECT_EQ(expectSameSteps(ahead, alone, restPart, pass), 0) << pass;
    EXPECT_EQ(ahead.picturesDecodedAhead() - before, restPart.size()) << pass;
  }
}

// Where the description changes, the workers decode under the new one (a track that switches
// between two picture sizes), and stop at the change: pictures stay the caller's.
TEST(PicturesAhead, DescriptionChanges) {
  MemoryTrack track;
  const EncodedStream first = encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 10);
  const EncodedStream second = encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, kWidth / 2, kHeight / 2, 10);
  track.addStream(first, track.addDescription(videoDescription(descriptionFields(fourCC("jpeg"), kWidth, kHeight))));
  track.addStream(second,
                  track.addDescription(videoDescription(descriptionFields(fourCC("jpeg"), kWidth / 2, kHeight / 2))));
  std::vector<uint32_t> order = allSamples(20);
  for (const uint32_t sample : {3u, 15u, 8u, 12u, 9u, 10u, 11u, 0u}) order.push_back(sample);
  TrackPictureDecoder ahead(track, withWorkers(4));
  TrackPictureDecoder alone(track, withWorkers(1));
  EXPECT_EQ(expectSameSteps(ahead, alone, order, "two descriptions"), 0);
  // Every picture but the first of each description, when stepping through.
  EXPECT_GE(ahead.picturesDecodedAhead(), 18u);
}

// Pictures of another size than their description states are the caller's: smaller ones, and
// half-height ones, which Motion JPEG takes for the fields of one picture across two samples.
// Once pictures of the stated size are shown, the workers take them again.
TEST(PicturesAhead, PicturesOfAnotherSizeAreTheCallers) {
  for (const auto& [width, height] : {std::pair{96, 64}, std::pair{kWidth, kHeight / 2}}) {
    const std::string what = std::to_string(width) + "x" + std::to_string(height) + " under " + std::to_string(kWidth) +
                             "x" + std::to_string(kHeight);
    MemoryTrack track;
    const EncodedStream other = encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, width, height, 8);
    const EncodedStream stated = encodePictures("mjpeg", AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 16);
    const uint32_t description =
        track.addDescription(videoDescription(descriptionFields(fourCC("jpeg"), kWidth, kHeight)));
    track.addStream(other, description);
    track.addStream(stated, description);
    TrackPictureDecoder ahead(track, withWorkers(4));
    TrackPictureDecoder alone(track, withWorkers(1));
    expectSameSteps(ahead, alone, allSamples(12), what);
    const uint64_t before = ahead.picturesDecodedAhead();
    EXPECT_LE(before, 3u) << what << ": only samples 9 to 11 may come from a worker";
    EXPECT_EQ(expectSameSteps(ahead, alone, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, what), 0);
    EXPECT_EQ(ahead.picturesDecodedAhead() - before, 12u) << what;
  }
}

// The bytes of one picture as libavcodec's default buffers hold it: the plane sizes of
// libavutil's layout at the dimensions libavcodec pads the decoder's pictures to.
size_t paddedPictureBytes(AVCodecID codecId, AVPixelFormat format, int width, int height) {
  const AVCodec* codec = avcodec_find_decoder(codecId);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (context == nullptr) return 0;
  context->pix_fmt = format;
  int alignedWidth = width, alignedHeight = height;
  int linesizeAlign[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(context, &alignedWidth, &alignedHeight, linesizeAlign);
  avcodec_free_context(&context);
  const int bytes = av_image_get_buffer_size(format, alignedWidth, alignedHeight, linesizeAlign[0]);
  return bytes > 0 ? size_t(bytes) : 0;
}

// What waits ahead costs one picture per worker: the worker whose picture is shown is asked for
// nothing until that picture is replaced (a jump to one of its samples is the caller's own to
// decode), so its decoder reuses the buffer instead of taking a second one; a picture left
// waiting by a jump goes before its worker decodes again; and the caller's own decoder, never
// used while stepping, takes none.
TEST(PicturesAhead, EachWorkerHoldsOnePicture) {
  constexpr int kBigWidth = 1280;
  constexpr int kBigHeight = 720;
  MemoryTrack track = encodedTrack("mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), kBigWidth, kBigHeight, 24);
  const size_t pictureBytes = paddedPictureBytes(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, kBigWidth, kBigHeight);
  ASSERT_GT(pictureBytes, size_t(kBigWidth) * kBigHeight * 3 / 2);
  // A decoder without workers that has shown one picture: its own state and that picture.
  size_t lone = 0;
  {
    const size_t start = heapBytesInUse();
    TrackPictureDecoder decoder(track, withWorkers(1));
    ASSERT_EQ(decoder.showSample(0), err::noErr);
    lone = std::max(heapBytesInUse(), start) - start;
  }
  ASSERT_GE(lone, pictureBytes);
  const size_t before = heapBytesInUse();
  size_t most = 0;
  {
    TrackPictureDecoder decoder(track, withWorkers(8));
    const auto show = [&](uint32_t sample) {
      ASSERT_EQ(decoder.showSample(sample), err::noErr) << "sample " << sample;
      most = std::max(most, heapBytesInUse());
    };
    for (uint32_t sample = 0; sample < 12; ++sample) show(sample);
    EXPECT_EQ(decoder.picturesDecodedAhead(), 12u);
    EXPECT_EQ(decoder.packetsSent(), 0u);
    // Four workers: 23 is a sample of the worker whose picture (11) is shown.
    show(23);
    EXPECT_EQ(decoder.picturesDecodedAhead(), 12u);
    EXPECT_EQ(decoder.packetsSent(), 1u) << "the caller decodes a jump to the shown picture's worker";
    // Jumps away from the pictures asked for ahead, stepping on after each.
    for (const uint32_t sample : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 17u, 18u, 19u, 20u}) show(sample);
  }
  // The buffers the design allows: one picture per worker (four of them), and the caller's
  // decoder's two (the picture shown, and the one it decodes beside it when a jump finds that
  // sample's worker still busy); each of the five decoders' own state, what a lone decoder holds
  // besides its picture; and half a picture for the packets in flight and the workers' slots. A
  // picture more than the design allows anywhere (a worker that keeps a picture left waiting by a
  // jump beside the one it decodes next) goes past this.
  constexpr size_t kWorkers = 4;
  const size_t ownState = lone - pictureBytes;
  const size_t allowed = (kWorkers + 2) * pictureBytes + (kWorkers + 1) * ownState + pictureBytes / 2;
  const size_t used = most > before ? most - before : 0;
  EXPECT_LE(used, allowed) << used << " bytes; a picture " << pictureBytes << ", a decoder's own state " << ownState;
}

// A decoder destroyed while its workers decode: they finish their picture and end (the
// sanitizer builds watch the memory and the threads).
TEST(PicturesAhead, DestroyedWhileDecodingAhead) {
  MemoryTrack track = encodedTrack("mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), 640, 480, 12);
  for (int round = 0; round < 20; ++round) {
    TrackPictureDecoder decoder(track, withWorkers(4));
    ASSERT_EQ(decoder.showSample(uint32_t(round % 8)), err::noErr);
    if (round % 2 == 1) {
      ASSERT_EQ(decoder.showSample(uint32_t(round % 8) + 1), err::noErr);
    }
  }
}

}  // namespace
}  // namespace orva::test::video
