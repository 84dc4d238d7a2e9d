// Replays the decoder fuzzer's seeds (fuzz/seeds) through the fuzzer's own body, so every build
// (the sanitizer one included) drives the whole decoder over them without a fuzzing engine. The
// body aborts the test when a session breaks a promise of the interface or leaves a file open.
//
// Other inputs (a crash the fuzzer found, a fuzzing corpus) replay the same way in a gcc or
// sanitizer build: ORVA_DECODER_REPLAY=file-or-folder[:...] tests_decoder --gtest_filter='DecoderFuzzReplay*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/decoder_faults.h"
#include "../../fuzz/decoder_fuzz_body.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> filesUnder(const fs::path& path) {
  std::vector<fs::path> files;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
  } else {
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DecoderFuzzSeeds, ReplayCleanly) {
  const fs::path folder = fs::path(ORVA_SOURCE_DIR) / "fuzz" / "seeds";
  fuzz::DecoderFuzzer fuzzer;
  size_t replayed = 0, opened = 0, withPictures = 0, withSound = 0;
  for (const fs::path& path : filesUnder(folder)) {
    if (path.extension() != ".mov") continue;
    const std::string name = path.filename().string();
    const auto outcome = fuzzer.run(readBytes(path));
    ++replayed;
    opened += outcome.openResult == ORVA_OK;
    withPictures += outcome.pictures > 0;
    withSound += outcome.soundBytes > 0;
    // A refusal is the documented one; a movie that ffmpeg wrote opens.
    EXPECT_TRUE(outcome.openResult == ORVA_OK || outcome.openResult == ORVA_ERR_FAILED) << name;
    if (name.starts_with("ffmpeg_")) {
      EXPECT_EQ(outcome.openResult, ORVA_OK) << name;
    }
  }
  // Crafted cases (many refused) and small ffmpeg movies of many codecs.
  EXPECT_GE(replayed, 90u);
  EXPECT_GE(opened, 40u);
  EXPECT_LT(opened, replayed);
  EXPECT_GE(withPictures, 20u);
  EXPECT_GE(withSound, 15u);
}

// The seeds as the faults fuzzer replays them, each with the fault its bytes choose: a fault
// gives a documented result, never a crash, a leak or a file left open.
TEST(DecoderFuzzSeeds, ReplayCleanlyWithFaultsArmed) {
  const fs::path folder = fs::path(ORVA_SOURCE_DIR) / "fuzz" / "seeds";
  fuzz::DecoderFuzzer fuzzer;
  size_t replayed = 0;
  for (const fs::path& path : filesUnder(folder)) {
    if (path.extension() != ".mov") continue;
    const std::vector<uint8_t> bytes = readBytes(path);
    platform::faults::ScopedFaults disarm;
    const fuzz::ArmedFault fault = fuzz::armFaultFor(bytes);
    const auto outcome = fuzzer.run(bytes);
    EXPECT_TRUE(outcome.openResult == ORVA_OK || outcome.openResult == ORVA_ERR_FAILED)
        << path.filename() << " with selector " << std::hex << fault.selector;
    ++replayed;
  }
  EXPECT_GE(replayed, 90u);
}

// Each operation of the faults fuzzer failing from its first call on, over movies with pictures
// and sound: opening fails where the decoder needs the operation to open, a sound that cannot be
// set up leaves the movie without sound, and a failure while stepping or reading ends the
// pictures or the sound.
TEST(DecoderFuzzSeeds, EachFaultFromItsFirstCall) {
  namespace pf = orva::platform;
  const pf::Selector refuseOpening[] = {pf::kSelOpenMovieFile, pf::kSelNewMovieFromFile, pf::kSelNewOffscreenOverMemory,
                                        pf::kSelMovieDuration, pf::kSelMovieTimeScale};
  const pf::Selector leaveNoSound[] = {pf::kSelOpenSoundConverter, pf::kSelBeginSoundConversion};
  fuzz::DecoderFuzzer fuzzer;
  for (const char* seed : {"ffmpeg_h264_aac.mov", "ffmpeg_rpza_ima4.mov", "ffmpeg_mpeg4_ulaw.mov"}) {
    const std::vector<uint8_t> bytes = readBytes(fs::path(ORVA_SOURCE_DIR) / "fuzz" / "seeds" / seed);
    const auto clean = fuzzer.run(bytes);
    ASSERT_EQ(clean.openResult, ORVA_OK) << seed;
    ASSERT_GT(clean.pictures, 0) << seed;
    ASSERT_GT(clean.soundBytes, 0) << seed;
    for (const pf::Selector selector : fuzz::kFailingOperations) {
      SCOPED_TRACE(::testing::Message() << seed << ", selector 0x" << std::hex << selector);
      platform::faults::ScopedFaults disarm;
      pf::faults::armFault(selector, 1, pf::err::memFull, true);
      const auto outcome = fuzzer.run(bytes);
      if (std::find(std::begin(refuseOpening), std::end(refuseOpening), selector) != std::end(refuseOpening)) {
        EXPECT_EQ(outcome.openResult, ORVA_ERR_FAILED);
      } else if (std::find(std::begin(leaveNoSound), std::end(leaveNoSound), selector) != std::end(leaveNoSound)) {
        EXPECT_EQ(outcome.openResult, ORVA_OK);
        EXPECT_EQ(outcome.soundBytes, 0);
        EXPECT_EQ(outcome.pictures, clean.pictures);
      } else {
        EXPECT_TRUE(outcome.openResult == ORVA_OK || outcome.openResult == ORVA_ERR_FAILED);
      }
      if (selector == pf::kSelNextInterestingTime) {
        EXPECT_EQ(outcome.openResult, ORVA_OK);
        EXPECT_EQ(outcome.pictures, 0);
      }
      if (selector == pf::kSelFillSoundConverterBuffer) {
        EXPECT_EQ(outcome.openResult, ORVA_OK);
        EXPECT_EQ(outcome.soundBytes, 0);
        EXPECT_EQ(outcome.pictures, clean.pictures);
      }
    }
  }
}

TEST(DecoderFuzzReplay, FilesNamedInEnvironment) {
  const char* list = std::getenv("ORVA_DECODER_REPLAY");
  if (list == nullptr) GTEST_SKIP() << "ORVA_DECODER_REPLAY is not set";
  fuzz::DecoderFuzzer fuzzer;
  std::stringstream paths(list);
  size_t replayed = 0;
  for (std::string item; std::getline(paths, item, ':');) {
    if (item.empty()) continue;
    ASSERT_TRUE(fs::exists(item)) << item;
    for (const fs::path& path : filesUnder(item)) {
      const auto outcome = fuzzer.run(readBytes(path));
      std::printf("%s: open %d, %d pictures, %lld sound bytes\n", path.c_str(), int(outcome.openResult),
                  outcome.pictures, static_cast<long long>(outcome.soundBytes));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace orva::test
