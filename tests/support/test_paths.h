// Where tests find their inputs: movies made by the fixture step and the shared corpus of real
// movies beside the checkout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::test {

std::string fixturePath(const std::string& name);  // a movie made by tests/fixtures/make_movies.sh
// The names of the movies that script makes with ffmpeg (its make_movie rows), in its order, read
// from the script itself so that a movie added there is checked by every test that lists them.
std::vector<std::string> fixtureNames();
// The corpus of real movies: the folder ORVA_CORPUS_DIR names, else ../shared/corpus beside the
// checkout.
std::string corpusDirectory();
bool corpusAvailable();
std::string corpusPath(const std::string& name);
// True when the corpus is missing; then it also notes, for the run's one-line summary
// (scripts/test), that the test named by what left corpus movies out.
bool corpusMissing(const std::string& what);
// A fresh empty directory for one test's outputs, under the build tree.
std::string scratchDirectory(const std::string& testName);

// A whole file's bytes (empty when it cannot be read), and bytes written as dir/name (its path).
std::vector<uint8_t> readFileBytes(const std::string& path);
std::string writeFileBytes(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes);
// With ORVA_WRITE_HOSTILE_SEEDS=fuzz/seeds, a crafted movie is also written there as a seed of the
// decoder fuzzers (fuzz/seeds/README.md).
void offerAsSeed(const std::string& name, const std::vector<uint8_t>& bytes);

// Skips the current test when the corpus is missing, noting it for the summary.
#define ORVA_SKIP_WITHOUT_CORPUS()                                                                    \
  do {                                                                                                \
    if (::orva::test::corpusMissing(::testing::UnitTest::GetInstance()->current_test_info()->name())) \
      GTEST_SKIP() << "no corpus at " << ::orva::test::corpusDirectory();                             \
  } while (false)

// A file name as a test name: letters and digits kept, anything else an underscore.
std::string testNameOf(const std::string& file);

// UTF-8 to the UTF-16 the interface takes.
std::u16string utf16(const std::string& text);

}  // namespace orva::test
