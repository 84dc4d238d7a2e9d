// Replays the fuzz seeds (fuzz/seeds) through the video fuzzer's own body, so every build (the
// sanitizer one included) runs them without a fuzzing engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/video_fuzz_body.h"

namespace orva::test {
namespace {

TEST(VideoFuzzSeeds, ReplayCleanly) {
  const std::filesystem::path folder = std::filesystem::path(ORVA_SOURCE_DIR) / "fuzz" / "seeds";
  size_t replayed = 0;
  uint64_t pictures = 0;
  uint64_t ffmpegMoviePictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mov") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t shown = fuzz::exercisePictureDecoder(file);
    pictures += shown;
    if (entry.path().filename().string().rfind("ffmpeg_", 0) == 0) ffmpegMoviePictures += shown;
    ++replayed;
  }
  EXPECT_GE(replayed, 50u);
  // The three small ffmpeg movies have 5, 5 and 3 pictures, each shown in the walk and its jumps.
  EXPECT_GE(ffmpegMoviePictures, 13u);
  EXPECT_GE(pictures, ffmpegMoviePictures);
}

}  // namespace
}  // namespace orva::test
