// The picture engine on real movie files, read through the container reader: movies the ffmpeg
// tool made (the fixtures) and movies other programs wrote (the shared corpus), each decoded
// picture against ffmpeg's own decode of the same track.
#include <gtest/gtest.h>

#include <cmath>

#include "ffprobe.h"
#include "test_paths.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using platform::video::TrackPictureDecoder;
namespace err = platform::err;

constexpr double kLossyBound = 35.0;

struct FileCase {
  const char* file;
  size_t track;  // also ffmpeg's stream index: both count tracks in file order
  bool lossless;
  bool corpus;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.file << " track " << c.track; }

std::string pathOf(const FileCase& c) { return c.corpus ? corpusPath(c.file) : fixturePath(c.file); }

void expectSame(const FileCase& c, const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& expected,
                uint32_t sample, double& lowest) {
  if (c.lossless) {
    EXPECT_TRUE(drawn == expected) << c.file << ": sample " << sample << " differs from ffmpeg's";
    return;
  }
  const double quality = psnr(drawn, expected);
  lowest = std::min(lowest, quality);
  EXPECT_GE(quality, kLossyBound) << c.file << ": sample " << sample;
}

class MovieFileTrack : public testing::TestWithParam<FileCase> {};

// Every sample in presentation order, then jumps back and forth: each picture is ffmpeg's
// picture of the same rank (random access gives what sequential decoding gives).
TEST_P(MovieFileTrack, PicturesMatchFfmpegsDecode) {
  const FileCase& c = GetParam();
  if (c.corpus) ORVA_SKIP_WITHOUT_CORPUS();
  const std::string path = pathOf(c);
  auto track = FileTrack::open(path, c.track);
  ASSERT_TRUE(track) << path;
  const auto order = track->presentationOrder();
  ASSERT_FALSE(order.empty());
  TrackPictureDecoder decoder(track->samples());
  ASSERT_EQ(decoder.showSample(order[0]), err::noErr) << c.file;
  const int width = decoder.pictureWidth();
  const int height = decoder.pictureHeight();
  const auto expected = ffmpegPictures(path, int(c.track), width, height);
  ASSERT_EQ(expected.size(), order.size()) << c.file << ": ffmpeg's picture count";

  double lowest = std::numeric_limits<double>::infinity();
  for (size_t rank = 0; rank < order.size(); ++rank) {
    ASSERT_EQ(decoder.showSample(order[rank]), err::noErr) << c.file << " sample " << order[rank];
    expectSame(c, drawnPicture(decoder, width, height), expected[rank], order[rank], lowest);
  }
  EXPECT_EQ(decoder.packetsSent(), order.size()) << c.file << ": a packet was sent twice";
  for (const size_t rank : {order.size() / 2, size_t(1), order.size() - 1, order.size() / 3}) {
    if (rank >= order.size()) continue;
    ASSERT_EQ(decoder.showSample(order[rank]), err::noErr) << c.file << " jump to sample " << order[rank];
    expectSame(c, drawnPicture(decoder, width, height), expected[rank], order[rank], lowest);
  }
  if (!c.lossless) RecordProperty("lowest_psnr", std::to_string(lowest));
}

const FileCase kFileCases[] = {
    {"video_mpeg4.mov", 0, false, false},
    {"av_h264_bframes_aac.mov", 0, false, false},
    {"av_mjpeg_u8.mov", 0, false, false},
    {"av_png_s16be.mov", 0, true, false},
    {"av_qtrle_ima4.mov", 0, true, false},
    {"av_rawrgb_s16le.mov", 0, true, false},
    {"odd_width5.mov", 0, true, false},
    {"blue_png.mov", 0, true, false},
    {"red_png.mov", 0, true, false},
    {"h264_plain.mov", 0, false, false},
    {"hevc.mov", 0, false, false},
    {"prores.mov", 0, false, false},
    {"cinepak.mov", 0, false, false},
    {"svq1.mov", 0, false, false},
    {"dv.mov", 0, false, false},
    {"mpeg4_bframes.mov", 0, false, false},
    // Sorenson Video 1 at a media time scale of 2 997, beside a hint track.
    {"cb2k_v-mpeg30fpsmed.mov", 0, false, true},
    {"cb2k_sample.mov", 1, false, true},
    // Animation at depth 8 with the standard 8-bit table (colour table ID 8).
    {"cb2k_sample.mov", 7, true, true},
    // Graphics (SMC) with a 248-colour table, inside a compressed movie header.
    {"mp4parser_quicktime3_sample_smc_pcm_s8.mov", 0, true, true},
    // Animation at depth 16.
    {"ambulant_video-quicktime-pcm-animation-176x144.mov", 1, true, true},
    // Photo-JPEG from a camera.
    {"filetype_fixture-mjpeg.mov", 0, false, true},
    // mp4v whose 'esds' has one-byte lengths (QuickTime's), and four-byte ones (FFmpeg's).
    {"mex_sample_mpeg4.mp4", 1, false, true},
    {"mediabunny_mpeg4-aac.mov", 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Files, MovieFileTrack, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                           std::string name = std::string(info.param.file) + "_" + std::to_string(info.param.track);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The fixtures whose pictures are one colour: the offscreen holds blue, green, red.
TEST(MovieFileColours, PureBlueAndRedLandAsBlueGreenRed) {
  struct Case {
    const char* file;
    uint8_t first[3];
  };
  for (const Case& c : {Case{"blue_png.mov", {255, 0, 0}}, Case{"red_png.mov", {0, 0, 255}}}) {
    auto track = FileTrack::open(fixturePath(c.file), 0);
    ASSERT_TRUE(track) << c.file;
    TrackPictureDecoder decoder(track->samples());
    ASSERT_EQ(decoder.showSample(0), err::noErr) << c.file;
    const auto drawn = drawnPicture(decoder, decoder.pictureWidth(), decoder.pictureHeight());
    for (int byte = 0; byte < 3; ++byte) EXPECT_EQ(drawn[byte], c.first[byte]) << c.file << " byte " << byte;
  }
}

// Track 5 of the lecture movie holds Photo-JPEG and Animation samples under two descriptions.
// ffmpeg decodes the whole track with the Animation decoder (its Photo-JPEG samples fail, and the
// palette that came with the first of them is lost), so each sample is checked against ffmpeg's
// decode of that sample alone, in a movie of its own with its own description.
TEST(MovieFileTwoDescriptions, LectureTrackDecodesBothCodecs) {
  ORVA_SKIP_WITHOUT_CORPUS();
  auto track = FileTrack::open(corpusPath("cb2k_sample.mov"), 4);
  ASSERT_TRUE(track);
  const auto& descriptions = track->track().samples.descriptions;
  ASSERT_EQ(descriptions.size(), 2u);
  ASSERT_EQ(descriptions[0].format, fourCC("jpeg"));
  ASSERT_EQ(descriptions[1].format, fourCC("rle "));
  const std::string directory = scratchDirectory("lecture_track");
  TrackPictureDecoder decoder(track->samples());
  int perDescription[2] = {0, 0};
  for (const uint32_t sample : track->presentationOrder()) {
    ASSERT_EQ(decoder.showSample(sample), err::noErr) << "sample " << sample;
    const auto drawn = drawnPicture(decoder, 400, 300);
    const uint32_t description = track->samples().sample(sample).descriptionIndex;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(track->samples().readSample(sample, bytes));
    const std::string alone = directory + "/sample" + std::to_string(sample) + ".mov";
    writeOneSampleMovie(alone, descriptions[description - 1].bytes, bytes, 400, 300);
    const auto expected = ffmpegPictures(alone, 0, 400, 300);
    ASSERT_EQ(expected.size(), 1u) << "ffmpeg's decode of sample " << sample;
    if (description == 2) {
      EXPECT_TRUE(drawn == expected[0]) << "Animation sample " << sample;
    } else {
      EXPECT_GE(psnr(drawn, expected[0]), kLossyBound) << "Photo-JPEG sample " << sample;
    }
    ++perDescription[description - 1];
  }
  EXPECT_EQ(perDescription[0], 4);
  EXPECT_EQ(perDescription[1], 1);
}

// The lecture movie's 'path' track is video media in a format no decoder knows; a camera movie
// whose chunk offsets point past the end of its file gives a read error for every picture.
TEST(MovieFileRefusals, UnknownCodecAndMissingBytesGiveCodes) {
  ORVA_SKIP_WITHOUT_CORPUS();
  auto vectorTrack = FileTrack::open(corpusPath("cb2k_sample.mov"), 6);
  ASSERT_TRUE(vectorTrack);
  ASSERT_EQ(vectorTrack->track().samples.descriptions[0].format, fourCC("path"));
  TrackPictureDecoder vectorDecoder(vectorTrack->samples());
  EXPECT_EQ(vectorDecoder.showSample(0), err::noCodec);
  EXPECT_FALSE(vectorDecoder.hasPicture());

  auto truncated = FileTrack::open(corpusPath("hachoir_pentax_320x240.mov"), 0);
  ASSERT_TRUE(truncated);
  TrackPictureDecoder truncatedDecoder(truncated->samples());
  for (const uint32_t sample : {0u, 1u, truncated->samples().sampleCount() - 1}) {
    EXPECT_EQ(truncatedDecoder.showSample(sample), err::ioErr) << "sample " << sample;
  }
  EXPECT_FALSE(truncatedDecoder.hasPicture());
}

}  // namespace
}  // namespace orva::test::video
