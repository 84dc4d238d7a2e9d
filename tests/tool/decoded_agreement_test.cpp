// orva info's "decoded" against orva frames, for every fixture movie and for movies whose video
// code was changed: a track is called decoded exactly when frames gets a picture from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "json_value.h"
#include "test_paths.h"
#include "tool_run.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// Whether info says an enabled video track of the movie is decoded.
bool infoSaysDecoded(const std::string& path) {
  const ToolRun info = runTool("info --json " + shellQuote(path));
  const JsonValue document = parseJson(info.out);
  EXPECT_TRUE(document.ok()) << info.out;
  for (const JsonValue& movie : document["movies"].items)
    for (const JsonValue& track : movie["tracks"].items)
      if (track["codec_type"].text == "video" && track["enabled"].boolean && track["decoded"].boolean) return true;
  return false;
}

// Whether frames writes the movie's first picture.
bool framesGetsAPicture(const std::string& path, const std::string& scratch) {
  const std::string dir = scratch + "/" + fs::path(path).stem().string();
  fs::remove_all(dir);
  const ToolRun frames = runTool("frames --count 1 " + shellQuote(path) + " " + shellQuote(dir));
  return frames.status == 0 && fs::exists(dir) && !fs::is_empty(dir);
}

// A copy of a fixture whose first video sample description has another code.
std::string retagged(const std::string& scratch, const std::string& fixture, const char (&from)[5],
                     const char (&to)[5]) {
  std::vector<uint8_t> bytes = readFileBytes(fixturePath(fixture));
  const auto stsd = std::search(bytes.begin(), bytes.end(), "stsd", "stsd" + 4);
  const auto code = std::search(stsd, bytes.end(), from, from + 4);
  EXPECT_NE(code, bytes.end()) << fixture << " has no '" << from << "'";
  if (code != bytes.end()) std::copy_n(to, 4, code);
  return writeFileBytes(scratch, std::string(to) + "_" + fixture, bytes);
}

TEST(DecodedAgreement, InfoSaysDecodedExactlyWhenFramesGetsAPicture) {
  const std::string scratch = scratchDirectory("decoded_agreement");
  struct Movie {
    std::string path;
    bool decoded;  // what both must say; only stated for the retagged copies
    bool stated;
  };
  std::vector<Movie> movies;
  for (const auto& entry : fs::directory_iterator(fs::path(fixturePath("video_mpeg4.mov")).parent_path()))
    if (entry.path().extension() == ".mov") movies.push_back({entry.path().string(), false, false});
  std::sort(movies.begin(), movies.end(), [](const Movie& a, const Movie& b) { return a.path < b.path; });
  ASSERT_GT(movies.size(), 50u);
  // A code no table names: no decoder, so no picture (the plug-in would give blank ones).
  movies.push_back({retagged(scratch, "h264_plain.mov", "avc1", "zzzz"), false, true});
  // Codes that reach the same decoder as the fixture's own.
  movies.push_back({retagged(scratch, "video_mpeg4.mov", "mp4v", "XVID"), true, true});
  movies.push_back({retagged(scratch, "h264_plain.mov", "avc1", "ai5q"), true, true});
  movies.push_back({retagged(scratch, "xdcam_hd422.mov", "xd5c", "xd5b"), true, true});
  for (const Movie& movie : movies) {
    SCOPED_TRACE(movie.path);
    const bool decoded = infoSaysDecoded(movie.path);
    EXPECT_EQ(decoded, framesGetsAPicture(movie.path, scratch));
    if (movie.stated) {
      EXPECT_EQ(decoded, movie.decoded);
    }
  }
}

}  // namespace
}  // namespace orva::test
