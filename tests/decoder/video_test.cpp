// The decoder's pictures: every video sample of a movie in presentation order, with its time,
// against ffprobe's frame times and ffmpeg's own decode of the same file to RGB, which they equal
// byte for byte: the platform converts each picture straight to red, green, blue with libswscale,
// as the ffmpeg tool does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoded_pictures.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "fixture_edits.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

using DecoderVideo = PluginDecoderTest;

struct VideoCase {
  const char* file;
  bool corpus;
};

const VideoCase kVideoCases[] = {
    {"video_mpeg4.mov", false},
    {"av_h264_bframes_aac.mov", false},
    {"av_mjpeg_u8.mov", false},
    {"av_png_s16be.mov", false},
    {"av_qtrle_ima4.mov", false},
    {"av_rawrgb_s16le.mov", false},
    {"odd_width5.mov", false},
    {"ntsc_30000_1001.mov", false},
    {"h264_plain.mov", false},
    {"hevc.mov", false},
    {"prores.mov", false},
    {"cinepak.mov", false},
    {"svq1.mov", false},
    {"dv.mov", false},
    {"mpeg4_bframes.mov", false},
    {"delayed_video.mov", false},
    {"cb2k_v-mpeg30fpsmed.mov", true},
    {"ambulant_video-quicktime-pcm-animation-176x144.mov", true},
    {"filetype_fixture-mjpeg.mov", true},
    {"mediabunny_mpeg4-aac.mov", true},
};

class DecoderVideoFiles : public DecoderVideo, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(DecoderVideoFiles, PicturesAndTimesAgreeWithFfmpeg) {
  const VideoCase& c = GetParam();
  if (c.corpus) ORVA_SKIP_WITHOUT_CORPUS();
  const std::string path = c.corpus ? corpusPath(c.file) : fixturePath(c.file);
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  ORVA_VideoFormat format{};
  movie.s->GetVideoFormat(movie.s, &format);
  std::vector<Picture> pictures;
  int32_t stride = 0;
  EXPECT_EQ(readAllPictures(movie.s, pictures, true, &stride), ORVA_ERR_END_OF_STREAM);
  EXPECT_EQ(stride, format.width * 3);
  const std::vector<double> times = ffprobeSampleTimes(path);
  ASSERT_EQ(pictures.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) ASSERT_NEAR(pictures[i].time, times[i], 0.001) << "picture " << i;
  const size_t frameBytes = size_t(format.width) * 3 * size_t(format.height);
  const ReferencePictures reference = ffmpegReferencePictures(path, frameBytes);
  ASSERT_EQ(reference.bytes.size(), frameBytes * reference.times.size());
  ASSERT_FALSE(reference.times.empty());
  const WorstPicture worst = worstPicture(pictures, reference, frameBytes);
  EXPECT_EQ(worst.psnr, 200.0) << "picture " << worst.index << " differs (" << worst.psnr << " dB)";
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderVideoFiles, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return testNameOf(info.param.file); });

TEST_F(DecoderVideo, ColourOrderAndRows) {
  struct Case {
    const char* file;
    uint8_t red, green, blue;
  };
  for (const Case& c : {Case{"blue_png.mov", 0, 0, 255}, Case{"red_png.mov", 255, 0, 0}}) {
    Session movie(decoder, fixturePath(c.file));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_EQ(pixels[0], c.red) << c.file;
    EXPECT_EQ(pixels[1], c.green) << c.file;
    EXPECT_EQ(pixels[2], c.blue) << c.file;
  }
  Session narrow(decoder, fixturePath("odd_width5.mov"));
  ASSERT_EQ(narrow.openResult, ORVA_OK);
  ASSERT_EQ(narrow.s->NextVideoFrame(narrow.s), ORVA_OK);
  const uint8_t* pixels = nullptr;
  int32_t stride = 0;
  narrow.s->GetVideoFrame(narrow.s, &pixels, &stride);
  EXPECT_EQ(stride, 15);
}

TEST_F(DecoderVideo, EndOfVideoKeepsTheLastPicture) {
  Session movie(decoder, fixturePath("video_mpeg4.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  std::vector<Picture> pictures;
  ASSERT_EQ(readAllPictures(movie.s, pictures, false, nullptr), ORVA_ERR_END_OF_STREAM);
  ASSERT_EQ(pictures.size(), 50u);
  const double last = movie.s->GetVideoTime(movie.s);
  EXPECT_DOUBLE_EQ(last, 49 / 25.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_ERR_END_OF_STREAM);
  EXPECT_EQ(movie.s->GetVideoTime(movie.s), last);
}

TEST_F(DecoderVideo, SeekDeliversTheFirstPictureAtOrAfterTheTime) {
  const std::string path = fixturePath("av_h264_bframes_aac.mov");
  Session linear(decoder, path);
  std::vector<Picture> all;
  readAllPictures(linear.s, all, true, nullptr);
  ASSERT_EQ(all.size(), 50u);
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  // A seek time becomes movie time units (1000 a second in the movies the ffmpeg tool writes),
  // truncated: 0.5205 s is 520 units, where a picture begins; rounded it would be 521, the next.
  for (double t : {1.0, 0.52, 1.9, 0.0, 1.0, 0.5205, 1.0399}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(movie.s->Seek(movie.s, t), ORVA_OK);
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    const double movieUnits = std::floor(t * 1000);
    const size_t expected = size_t(std::ceil(movieUnits / 40 - 1e-9));
    EXPECT_NEAR(movie.s->GetVideoTime(movie.s), all[expected].time, 1e-9);
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_TRUE(std::equal(all[expected].rgb.begin(), all[expected].rgb.end(), pixels))
        << "random access gives what stepping gave";
  }
}

TEST_F(DecoderVideo, LateVideoTrackReportsMovieTimes) {
  Session movie(decoder, fixturePath("delayed_video.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
  EXPECT_NEAR(movie.s->GetVideoTime(movie.s), 0.5, 0.001);
  ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
  EXPECT_NEAR(movie.s->GetVideoTime(movie.s), 0.54, 0.001);
  // Pictures show at 0.5 + k x 0.04 s: the first at or after 1.0 s is the one at 1.02 s.
  ASSERT_EQ(movie.s->Seek(movie.s, 1.0), ORVA_OK);
  ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
  EXPECT_NEAR(movie.s->GetVideoTime(movie.s), 1.02, 0.001);
}

// Edit lists written into the video track of a fixture (movie time scale 1000, a picture every
// 40 ms of media, 2 s): the track starts after all its leading empty edits together, and an edit's
// rate divides the time each picture shows by it.
TEST_F(DecoderVideo, EditListsPlaceThePictures) {
  using Edit = orva::platform::container::Edit;
  constexpr int32_t kRate1 = 0x00010000;
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    double firstTime;
    double step;
  };
  const Case cases[] = {
      {"one empty edit", {{500, -1, kRate1}, {2000, 0, kRate1}}, 0.5, 0.04},
      {"two empty edits", {{200, -1, kRate1}, {300, -1, kRate1}, {2000, 0, kRate1}}, 0.5, 0.04},
      {"three empty edits", {{100, -1, kRate1}, {150, -1, kRate1}, {250, -1, kRate1}, {2000, 0, kRate1}}, 0.5, 0.04},
      {"rate 0.5 after an empty edit", {{500, -1, kRate1}, {4000, 0, 0x00008000}}, 0.5, 0.08},
      {"rate 2", {{1000, 0, 0x00020000}}, 0.0, 0.02},
  };
  const std::string dir = scratchDirectory("DecoderVideo.EditListsPlaceThePictures");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session movie(decoder, editedFixture("av_mpeg4_s16le.mov", orva::platform::fourCC("vide"), c.edits, dir,
                                         "edited" + std::to_string(row++) + ".mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, false, nullptr), ORVA_ERR_END_OF_STREAM);
    ASSERT_EQ(pictures.size(), 50u);
    for (size_t i = 0; i < pictures.size(); ++i)
      ASSERT_NEAR(pictures[i].time, c.firstTime + double(i) * c.step, 0.0015) << "picture " << i;
  }
}

// Movies whose pictures ffmpeg cannot be the oracle for: an edit that plays the media at 0.9468
// of its speed (ffmpeg ignores the rate), and a movie that composes several visual tracks.
TEST_F(DecoderVideo, CorpusMoviesOnlyWeRead) {
  ORVA_SKIP_WITHOUT_CORPUS();
  {
    // 41 samples of 600, 39 x 60 and 600 media units (time scale 600); the edit maps 3540 media
    // units onto 3739 movie units, so a sample at media time m shows at m x 3739 / 3540.
    Session movie(decoder, corpusPath("mp4parser_quicktime3_sample_smc_pcm_s8.mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, true, nullptr), ORVA_ERR_END_OF_STREAM);
    ASSERT_EQ(pictures.size(), 41u);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const double media = i == 0 ? 0.0 : 600.0 + 60.0 * double(i - 1);
      EXPECT_NEAR(pictures[i].time, media * 3739.0 / 3540.0 / 600.0, 0.002) << "picture " << i;
    }
    // The pictures are not blank: the first has more than one colour.
    const auto& rgb = pictures[0].rgb;
    EXPECT_NE(std::count(rgb.begin(), rgb.end(), rgb[0]), long(rgb.size()));
  }
  {
    // Nine tracks: sound, SVQ1, hint tracks, Photo-JPEG/Animation with two descriptions, a
    // sprite and a path track, more Animation and a disabled text track. The movie shows the
    // enabled visual tracks together; every step gives a later picture.
    Session movie(decoder, corpusPath("cb2k_sample.mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, false, nullptr), ORVA_ERR_END_OF_STREAM);
    EXPECT_GE(pictures.size(), 507u) << "at least every SVQ1 sample";
    for (size_t i = 1; i < pictures.size(); ++i) ASSERT_GT(pictures[i].time, pictures[i - 1].time) << i;
  }
}

TEST_F(DecoderVideo, MovieWithoutVideo) {
  Session movie(decoder, fixturePath("sound_only_s16le.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  EXPECT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_ERR_END_OF_STREAM);
  const uint8_t* pixels = nullptr;
  int32_t stride = -1;
  EXPECT_EQ(movie.s->GetVideoFrame(movie.s, &pixels, &stride), ORVA_OK);
  EXPECT_EQ(stride, 0);
}

}  // namespace
