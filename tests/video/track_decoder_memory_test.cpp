// The picture engine on tracks held in memory: pictures encoded in the test by libavcodec's
// encoders, descriptions built byte by byte, every decoded picture checked against its source.
#include <gtest/gtest.h>

#include <algorithm>

#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::OSErr;
using platform::video::DecoderSettings;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr int kPictures = 30;
constexpr double kLossyBound = 35.0;

enum class Configuration { inBand, esdsShortLengths, esdsLongLengths, avcC };

struct CodecCase {
  const char* name;
  const char* encoder;
  AVPixelFormat pixelFormat;
  FourCC format;
  Configuration configuration;
  bool lossless;
  bool reorders;  // B-frames: presentation order differs from decode order
  std::map<std::string, std::string> options;
};

void PrintTo(const CodecCase& codec, std::ostream* out) { *out << codec.name; }

// Builds the track of a case: one description, the encoded packets in decode order.
MemoryTrack makeTrack(const CodecCase& codec, int width = kWidth, int height = kHeight, int count = kPictures) {
  const bool globalHeader = codec.configuration != Configuration::inBand;
  EncodedStream stream =
      encodePictures(codec.encoder, codec.pixelFormat, width, height, count, codec.options, globalHeader);
  DescriptionFields fields = descriptionFields(codec.format, width, height);
  switch (codec.configuration) {
    case Configuration::inBand: break;
    case Configuration::esdsShortLengths:
    case Configuration::esdsLongLengths:
      fields.extensions =
          atomBytes("esds", esdsPayload(stream.extradata, codec.configuration == Configuration::esdsLongLengths));
      break;
    case Configuration::avcC:
      fields.extensions = atomBytes("avcC", avcConfigurationRecord(stream.extradata));
      for (EncodedPacket& packet : stream.packets) packet.bytes = lengthPrefixedNalUnits(packet.bytes);
      break;
  }
  MemoryTrack track;
  track.addStream(stream, track.addDescription(videoDescription(fields)));
  return track;
}

// The source picture number of a sample: its presentation time in frames.
int pictureOf(const MemoryTrack& track, uint32_t sample) { return int(track.sample(sample).presentationTime() / 100); }

void expectPicture(TrackPictureDecoder& decoder, const CodecCase& codec, int picture, int width = kWidth,
                   int height = kHeight) {
  const auto drawn = drawnPicture(decoder, width, height);
  const auto source = testPictureBgr(picture, width, height);
  if (codec.lossless) {
    EXPECT_TRUE(drawn == source) << codec.name << ": picture " << picture << " differs";
  } else {
    EXPECT_GE(psnr(drawn, source), kLossyBound) << codec.name << ": picture " << picture;
  }
}

class InMemoryCodec : public testing::TestWithParam<CodecCase> {};

// In presentation order, as the movie toolbox steps through a movie: every picture is its
// source's, and every packet went to the codec once, with libavcodec's own threads.
TEST_P(InMemoryCodec, PicturesInPresentationOrderMatchTheirSources) {
  const CodecCase& codec = GetParam();
  MemoryTrack track = makeTrack(codec);
  const auto order = track.presentationOrder();
  ASSERT_EQ(!std::is_sorted(order.begin(), order.end()), codec.reorders) << codec.name;
  TrackPictureDecoder decoder(track);
  int expectedPicture = 0;
  for (const uint32_t sample : order) {
    ASSERT_EQ(decoder.showSample(sample), err::noErr) << codec.name << " sample " << sample;
    ASSERT_EQ(pictureOf(track, sample), expectedPicture++);
    expectPicture(decoder, codec, pictureOf(track, sample));
  }
  EXPECT_EQ(decoder.packetsSent(), uint64_t(kPictures));
  EXPECT_EQ(decoder.restarts(), 1u);
}

// In decode order 0..N-1, B-frames are asked for after the pictures that follow them: those
// wait in the ring, so still no packet is sent twice, with one thread or many.
TEST_P(InMemoryCodec, SteppingInDecodeOrderSendsEachPacketOnce) {
  const CodecCase& codec = GetParam();
  MemoryTrack track = makeTrack(codec);
  for (const int threads : {1, 0}) {
    TrackPictureDecoder decoder(track, DecoderSettings{threads});
    for (uint32_t sample = 0; sample < track.sampleCount(); ++sample) {
      ASSERT_EQ(decoder.showSample(sample), err::noErr) << codec.name << " sample " << sample;
      expectPicture(decoder, codec, pictureOf(track, sample));
    }
    EXPECT_EQ(decoder.packetsSent(), uint64_t(kPictures)) << codec.name << " with " << threads << " threads";
    EXPECT_EQ(decoder.restarts(), 1u);
  }
}

// A jump back restarts at the sync sample at or before the wanted one and decodes forward from
// there; so does a jump forward past a sync sample, while a jump forward with no sync sample in
// between decodes on from where the codec is. One thread, so that the packets sent are the ones
// the picture needs plus at most the codec's reordering delay.
TEST_P(InMemoryCodec, JumpsRestartAtThePrecedingSyncSample) {
  const CodecCase& codec = GetParam();
  MemoryTrack track = makeTrack(codec);
  TrackPictureDecoder decoder(track, DecoderSettings{1});
  for (const uint32_t sample : track.presentationOrder()) ASSERT_EQ(decoder.showSample(sample), err::noErr);

  const uint32_t middle = 17;  // past the second sync sample of a 12-picture group, not a sync sample itself
  const uint32_t last = track.sampleCount() - 1;
  struct Jump {
    uint32_t from;  // where decoding stands before the jump
    uint32_t to;
  };
  for (const Jump jump : {Jump{last, middle}, Jump{middle, 2}, Jump{2, last}}) {
    const uint64_t sentBefore = decoder.packetsSent();
    const uint64_t restartsBefore = decoder.restarts();
    ASSERT_EQ(decoder.showSample(jump.to), err::noErr) << codec.name << " jump to " << jump.to;
    expectPicture(decoder, codec, pictureOf(track, jump.to));
    const uint32_t sync = track.previousSync(jump.to);
    // A few samples of margin for the codec's delay past where it stood.
    const bool restarts = jump.to < jump.from || sync > jump.from + 3;
    // After a restart every sample from the sync sample on is sent; going on, the codec may have
    // taken a few of them already.
    const uint64_t needed = restarts ? jump.to - sync + 1 : jump.to - jump.from;
    const uint64_t alreadyTaken = restarts ? 0 : 3;
    EXPECT_EQ(decoder.restarts(), restartsBefore + (restarts ? 1 : 0)) << codec.name << " jump to " << jump.to;
    EXPECT_GE(decoder.packetsSent() - sentBefore + alreadyTaken, needed) << codec.name << " jump to " << jump.to;
    EXPECT_LE(decoder.packetsSent() - sentBefore, needed + 3) << codec.name << " jump to " << jump.to;
  }
}

const CodecCase kCodecCases[] = {
    {"mpeg4_esds_one_byte_lengths",
     "mpeg4",
     AV_PIX_FMT_YUV420P,
     fourCC("mp4v"),
     Configuration::esdsShortLengths,
     false,
     false,
     {{"b", "2000000"}, {"g", "12"}}},
    {"mpeg4_esds_four_byte_lengths",
     "mpeg4",
     AV_PIX_FMT_YUV420P,
     fourCC("mp4v"),
     Configuration::esdsLongLengths,
     false,
     false,
     {{"b", "2000000"}, {"g", "12"}}},
    {"mpeg4_configuration_in_band",
     "mpeg4",
     AV_PIX_FMT_YUV420P,
     fourCC("mp4v"),
     Configuration::inBand,
     false,
     false,
     {{"b", "2000000"}, {"g", "12"}}},
    {"mpeg4_b_frames",
     "mpeg4",
     AV_PIX_FMT_YUV420P,
     fourCC("mp4v"),
     Configuration::esdsShortLengths,
     false,
     true,
     {{"b", "2000000"}, {"g", "12"}, {"bf", "2"}}},
    {"h264_b_frames_avcC",
     "libx264",
     AV_PIX_FMT_YUV420P,
     fourCC("avc1"),
     Configuration::avcC,
     false,
     true,
     {{"preset", "veryfast"}, {"g", "12"}, {"bf", "2"}, {"crf", "18"}}},
    {"photo_jpeg", "mjpeg", AV_PIX_FMT_YUVJ420P, fourCC("jpeg"), Configuration::inBand, false, false, {}},
    {"png", "png", AV_PIX_FMT_RGB24, fourCC("png "), Configuration::inBand, true, false, {}},
    {"animation_24", "qtrle", AV_PIX_FMT_RGB24, fourCC("rle "), Configuration::inBand, true, false, {{"g", "12"}}},
    {"raw_rgb", "rawvideo", AV_PIX_FMT_RGB24, fourCC("raw "), Configuration::inBand, true, false, {}},
    {"raw_2vuy", "rawvideo", AV_PIX_FMT_UYVY422, fourCC("2vuy"), Configuration::inBand, false, false, {}},
    {"v210", "v210", AV_PIX_FMT_YUV422P10LE, fourCC("v210"), Configuration::inBand, false, false, {}},
    {"video_rpza", "rpza", AV_PIX_FMT_RGB555LE, fourCC("rpza"), Configuration::inBand, false, false, {}},
    {"h263",
     "h263",
     AV_PIX_FMT_YUV420P,
     fourCC("h263"),
     Configuration::inBand,
     false,
     false,
     {{"b", "2000000"}, {"g", "12"}}},
    {"jpeg2000", "jpeg2000", AV_PIX_FMT_YUV444P, fourCC("mjp2"), Configuration::inBand, false, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Codecs, InMemoryCodec, testing::ValuesIn(kCodecCases),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orva::test::video
