// MovieFile: open results and reads that stay inside the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "baseline_movie.h"
#include "platform/container/movie_reader.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using namespace platform::container;

// Returns the path so that a call can stand inside open(). The stream closes on return, so the
// bytes are flushed before the caller opens the file.
std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(MovieFileTest, OpenResults) {
  const std::string dir = scratchDirectory("MovieFileTest.OpenResults");
  MovieFile file;
  EXPECT_EQ(file.open(dir + "/missing.mov", false), Result::fileMissing);
  EXPECT_EQ(file.open(dir + "/no/such/folder.mov", false), Result::fileMissing);
  EXPECT_EQ(file.open(dir, false), Result::readFailed);  // a folder has no size to bound reads by
  const std::string readOnly = writeFile(dir + "/read_only.mov", {1, 2, 3});
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  // The same mode 0444 file opens for reading but is refused when the second argument asks for
  // writing.
  EXPECT_EQ(file.open(readOnly, false), Result::ok);
  if (geteuid() != 0) {  // root may write anyway
    EXPECT_EQ(file.open(readOnly, true), Result::accessDenied);
  }
}

TEST(MovieFileTest, ReadsStayInsideTheFile) {
  const std::string dir = scratchDirectory("MovieFileTest.ReadsStayInsideTheFile");
  MovieFile file;
  ASSERT_EQ(file.open(writeFile(dir + "/ten.bin", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), true), Result::ok);
  EXPECT_EQ(file.size(), 10u);
  uint8_t bytes[4] = {};
  // Bytes 6 to 9: the read ends exactly at the size, 6 + 4 = 10.
  EXPECT_TRUE(file.read(6, bytes));
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(bytes[3], 9);
  EXPECT_FALSE(file.read(7, bytes));          // would run past the end
  // The offset is 2^64 - 2, so adding 4 gives 2, which a plain comparison of the sum with 10 would
  // accept.
  EXPECT_FALSE(file.read(~0ull - 1, bytes));  // offset + size wraps around
  // An empty read may start at the end itself, but not beyond it.
  EXPECT_TRUE(file.read(10, std::span<uint8_t>(bytes, 0)));
  EXPECT_FALSE(file.read(11, std::span<uint8_t>(bytes, 0)));
  // A failed open leaves nothing to read from.
  EXPECT_EQ(file.open(dir + "/missing.mov", false), Result::fileMissing);
  // Asks for one byte, since an empty read at offset 0 could succeed even with a size of 0.
  EXPECT_FALSE(file.read(0, std::span<uint8_t>(bytes, 1)));
}

TEST(MovieFileTest, ReadMovieFromFileAndMemoryAgree) {
  const std::string dir = scratchDirectory("MovieFileTest.ReadMovieFromFileAndMemoryAgree");
  const std::vector<uint8_t> bytes = fileOf(baselineMovie());
  MovieFile file;
  ASSERT_EQ(file.open(writeFile(dir + "/baseline.mov", bytes), false), Result::ok);
  Movie fromFile;
  Movie fromMemory;
  ASSERT_EQ(readMovie(file, fromFile), Result::ok);
  ASSERT_EQ(readMovie(bytes, fromMemory), Result::ok);
  EXPECT_EQ(fromFile, fromMemory);
  // Two empty movies would compare equal as well, so the track count shows that something was
  // read.
  EXPECT_EQ(fromFile.tracks.size(), 1u);
  ASSERT_EQ(file.open(writeFile(dir + "/empty.mov", {}), false), Result::ok);
  // An empty file opens, but holds no movie. fromFile still has the baseline's track here, so the
  // next check shows that a failed read clears it.
  EXPECT_EQ(readMovie(file, fromFile), Result::malformed);
  EXPECT_TRUE(fromFile.tracks.empty());
}

}  // namespace
}  // namespace orva::test
