// Classes of real movies, each made at test time by the ffmpeg tool (tests/fixtures/make_movies.sh):
// turned and mirrored track matrices, widths at which libswscale's fast path leaves columns
// undrawn, fragmented movies, packed B-frames. Every picture and its time against ffmpeg's own
// decode of the same file (ffmpeg turns pictures by the track matrix too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decoded_pictures.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

class MovieClasses : public ::testing::Test {
 protected:
  StartedPlugin started;
  const ORVA_DecoderType* decoder = plugin().decoder();
  void SetUp() override { ASSERT_EQ(started.initResult, ORVA_OK); }
};

struct PictureCase {
  std::string file;
  int width, height;   // the movie box: turned by the matrix
  double leastPsnr;    // 200: equal to ffmpeg's pictures
};

std::vector<PictureCase> pictureCases() {
  std::vector<PictureCase> cases = {
      // Track matrices: a quarter turn each way, half a turn, a mirror; lossless pictures.
      {"turned_90_png.mov", 64, 96, 200},
      {"turned_270_png.mov", 64, 96, 200},
      {"turned_180_png.mov", 96, 64, 200},
      {"mirrored_png.mov", 96, 64, 200},
      {"turned_90_mpeg4.mov", 240, 320, 40},
      {"h264_854x480.mov", 854, 480, 40},
      // Fragments: an empty movie atom, the first fragment in the movie atom, a fragment per
      // frame, data offsets from the fragment atom.
      {"fragmented_h264_aac.mov", 320, 240, 40},
      {"fragmented_mpeg4_s16le.mov", 320, 240, 40},
      {"fragmented_first_in_moov.mov", 320, 240, 40},
      {"fragmented_every_frame.mov", 320, 240, 40},
  };
  for (int width = 848; width <= 860; ++width) cases.push_back({"width_" + std::to_string(width) + ".mov", width, 48, 40});
  return cases;
}

TEST_F(MovieClasses, PicturesTimesAndPixelsAgreeWithFfmpeg) {
  for (const PictureCase& c : pictureCases()) {
    SCOPED_TRACE(c.file);
    const std::string path = fixturePath(c.file);
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    ORVA_VideoFormat format{};
    movie.s->GetVideoFormat(movie.s, &format);
    EXPECT_EQ(format.width, c.width);
    EXPECT_EQ(format.height, c.height);
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, true, nullptr), ORVA_ERR_END_OF_STREAM);
    const size_t frameBytes = size_t(format.width) * 3 * size_t(format.height);
    const ReferencePictures reference = ffmpegReferencePictures(path, frameBytes);
    ASSERT_EQ(reference.bytes.size(), frameBytes * reference.times.size()) << "ffmpeg's pictures have the box's size";
    std::vector<double> times = reference.times;
    std::sort(times.begin(), times.end());
    ASSERT_EQ(pictures.size(), times.size());
    double worst = 200;
    size_t worstPicture = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_NEAR(pictures[i].time, times[i], 0.001) << "picture " << i;
      const double quality = picturePsnr(pictures[i].rgb.data(), reference.at(pictures[i].time), frameBytes);
      if (quality < worst) {
        worst = quality;
        worstPicture = i;
      }
    }
    EXPECT_GE(worst, c.leastPsnr) << "picture " << worstPicture;
  }
}

}  // namespace
