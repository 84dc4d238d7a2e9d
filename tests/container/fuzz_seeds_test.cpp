// Replays the container fuzzer's seeds (fuzz/seeds) through the fuzzer's own body, so every build
// (the sanitizer one included) runs them without a fuzzing engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/container_fuzz_body.h"

namespace orva::test {
namespace {

TEST(FuzzSeedsTest, ContainerSeedsReplayCleanly) {
  const std::filesystem::path folder = std::filesystem::path(ORVA_SOURCE_DIR) / "fuzz" / "seeds";
  size_t replayed = 0;
  size_t opened = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mov") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> exact(file.begin(), file.end());
    platform::container::Movie movie;
    opened += platform::container::readMovie(exact, movie) == platform::container::Result::ok;
    fuzz::exerciseContainerReader(exact);
    ++replayed;
  }
  // The seeds are crafted cases and small ffmpeg movies: many open, many are refused.
  EXPECT_GE(replayed, 50u);
  EXPECT_GE(opened, 20u);
  EXPECT_LT(opened, replayed);
}

}  // namespace
}  // namespace orva::test
