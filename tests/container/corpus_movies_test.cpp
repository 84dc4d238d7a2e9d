// Real movies written by other programs (../shared/corpus, described in its README): the expected
// open result and, per track, handler, media time scale, media duration and sample count. The
// values come from the corpus README and from ffprobe -ignore_editlist 1 (which reports media
// durations before edits); where FFmpeg differs from the media header, the row says so.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using namespace platform::container;

struct ExpectedTrack {
  FourCC handler;
  uint32_t timeScale;
  uint64_t duration;
  uint32_t samples;
  bool indexBuilds = true;
};

struct CorpusCase {
  const char* file;
  Result result;
  std::vector<ExpectedTrack> tracks;
};

const CorpusCase kCorpus[] = {
    {"ambulant_video-quicktime-pcm-animation-176x144.mov",
     Result::ok,
     {{fourCC("soun"), 8000, 128720, 128720}, {fourCC("vide"), 30000, 484000, 241}}},
    {"cb2k_a-ima41.mov", Result::ok, {{fourCC("soun"), 22050, 122880, 122880}}},
    {"cb2k_a-qdesignmusic.mov", Result::ok, {{fourCC("soun"), 22050, 114688, 114688}}},
    {"cb2k_a-uncompressed.mov", Result::ok, {{fourCC("soun"), 22050, 122856, 122856}}},
    {"cb2k_sample.mov",
     Result::ok,
     {{fourCC("soun"), 16000, 1346720, 1346720},
      {fourCC("vide"), 800, 67431, 507},
      {fourCC("hint"), 90000, 7579238, 507},
      {fourCC("hint"), 16000, 1346720, 842},
      {fourCC("vide"), 60, 5065, 5},
      {fourCC("sprt"), 60, 1962, 5},
      {fourCC("vide"), 60, 4694, 43},
      {fourCC("vide"), 60, 4325, 4},
      {fourCC("text"), 800, 67532, 4}}},  // FFmpeg reports 67533
    {"cb2k_v-mpeg30fpsmed.mov",
     Result::ok,
     {{fourCC("vide"), 2997, 17300, 173}, {fourCC("hint"), 90000, 518109, 173}}},  // FFmpeg: 518100
    // A scrubbed copy: both chunk offset tables are empty. FFmpeg lists a third stream, a
    // thumbnail from the user data, which is no track. Its time bases of 1/90000 are its fallback
    // for the broken header; the media headers say 600 and 7875.
    {"exiftool_QuickTime.mov",
     Result::ok,
     {{fourCC("vide"), 600, 2980, 149, false}, {fourCC("soun"), 7875, 39112, 39112, false}}},
    {"filetype_fixture-mjpeg.mov", Result::ok, {{fourCC("vide"), 10, 15, 15}, {fourCC("soun"), 8000, 12000, 12000}}},
    {"filetype_fixture-moov.mov", Result::malformed, {}},
    {"hachoir_pentax_320x240.mov",
     Result::ok,
     {{fourCC("vide"), 600, 2980, 149}, {fourCC("soun"), 7875, 39112, 39112}}},  // FFmpeg: 39113
    {"mediabunny_mpeg4-aac.mov", Result::ok, {{fourCC("vide"), 12800, 12800, 25}, {fourCC("soun"), 48000, 49024, 48}}},
    {"mp4parser_mangled_pascal_strings.mov",
     Result::ok,
     {{fourCC("vide"), 600, 3540, 41}, {fourCC("soun"), 11025, 68355, 68355}}},
    {"mp4parser_quicktime3_sample_smc_pcm_s8.mov",
     Result::ok,
     {{fourCC("vide"), 600, 3540, 41}, {fourCC("soun"), 11025, 68355, 68355}}},
    {"mex_sample_mpeg4.mp4", Result::ok, {{fourCC("soun"), 32000, 159744, 156}, {fourCC("vide"), 30, 149, 149}}},
};

class CorpusTest : public testing::Test {
 protected:
  void SetUp() override { ORVA_SKIP_WITHOUT_CORPUS(); }

  static Result read(const char* name, Movie& movie) {
    MovieFile file;
    const Result opened = file.open(corpusPath(name), false);
    return opened != Result::ok ? opened : readMovie(file, movie);
  }
};

TEST_F(CorpusTest, OpenResultsAndTracks) {
  for (const CorpusCase& row : kCorpus) {
    SCOPED_TRACE(row.file);
    Movie movie;
    ASSERT_EQ(read(row.file, movie), row.result);
    ASSERT_EQ(movie.tracks.size(), row.tracks.size());
    for (size_t t = 0; t < row.tracks.size(); ++t) {
      SCOPED_TRACE(testing::Message() << "track " << t + 1);
      const Track& track = movie.tracks[t];
      const ExpectedTrack& expected = row.tracks[t];
      EXPECT_EQ(track.handlerType, expected.handler);
      EXPECT_EQ(track.mediaTimeScale, expected.timeScale);
      EXPECT_EQ(track.mediaDuration, expected.duration);
      EXPECT_EQ(track.samples.sampleCount, expected.samples);
      const auto index = SampleIndex::build(track.samples);
      ASSERT_EQ(index.has_value(), expected.indexBuilds);
      if (index) {
        EXPECT_EQ(uint64_t(index->totalDuration()), expected.duration);
      }
    }
  }
}

// The QuickTime 3 sample's compressed header inflates to the movie atom that the other file holds
// alone (with its over-long handler name), and its edit plays the video at rate 0.9468.
TEST_F(CorpusTest, CompressedHeaderEqualsItsInflatedCopy) {
  Movie compressed;
  ASSERT_EQ(read("mp4parser_quicktime3_sample_smc_pcm_s8.mov", compressed), Result::ok);
  Movie inflatedCopy;
  ASSERT_EQ(read("mp4parser_mangled_pascal_strings.mov", inflatedCopy), Result::ok);
  EXPECT_EQ(compressed, inflatedCopy);
  ASSERT_EQ(compressed.tracks.size(), 2u);
  const Track& video = compressed.tracks[0];
  ASSERT_EQ(video.edits.size(), 1u);
  EXPECT_EQ(video.edits[0].segmentDuration, 3739);
  EXPECT_EQ(video.edits[0].mediaTime, 0);
  EXPECT_NEAR(video.edits[0].mediaRate / 65536.0, 0.9468, 0.00005);
  EXPECT_EQ(video.samples.descriptions[0].format, fourCC("smc "));
  EXPECT_EQ(compressed.tracks[1].samples.descriptions[0].format, fourCC("twos"));
  // The inflated header's chunk offsets point into the outer file's media data.
  MovieFile file;
  ASSERT_EQ(file.open(corpusPath("mp4parser_quicktime3_sample_smc_pcm_s8.mov"), false), Result::ok);
  for (const Track& track : compressed.tracks) {
    for (uint64_t offset : track.samples.chunkOffsets) EXPECT_LT(offset, file.size());
  }
}

// Track 5 switches between its two descriptions chunk by chunk; tracks 3, 4 and 9 are disabled.
TEST_F(CorpusTest, TrackWithTwoDescriptions) {
  Movie movie;
  ASSERT_EQ(read("cb2k_sample.mov", movie), Result::ok);
  ASSERT_EQ(movie.tracks.size(), 9u);
  const Track& track = movie.tracks[4];
  ASSERT_EQ(track.samples.descriptions.size(), 2u);
  EXPECT_EQ(track.samples.descriptions[0].format, fourCC("jpeg"));
  EXPECT_EQ(track.samples.descriptions[1].format, fourCC("rle "));
  const auto index = SampleIndex::build(track.samples);
  ASSERT_TRUE(index);
  std::set<uint32_t> used;
  for (uint32_t i = 0; i < index->sampleCount(); ++i) used.insert(index->location(i).descriptionIndex);
  EXPECT_EQ(used, (std::set<uint32_t>{1, 2}));
  const bool enabled[9] = {true, true, false, false, true, true, true, true, false};
  for (size_t t = 0; t < 9; ++t) EXPECT_EQ(movie.tracks[t].enabled, enabled[t]) << "track " << t + 1;
}

// A camera movie atom without its media data: it opens, and the last samples' bytes are not there.
TEST_F(CorpusTest, ChunkOffsetsPastTheEndOfTheFile) {
  Movie movie;
  ASSERT_EQ(read("hachoir_pentax_320x240.mov", movie), Result::ok);
  MovieFile file;
  ASSERT_EQ(file.open(corpusPath("hachoir_pentax_320x240.mov"), false), Result::ok);
  const auto index = SampleIndex::build(movie.tracks[0].samples);
  ASSERT_TRUE(index);
  const SampleLocation last = index->location(index->sampleCount() - 1);
  EXPECT_GT(last.fileOffset, file.size());
  std::vector<uint8_t> bytes(last.size);
  EXPECT_FALSE(file.read(last.fileOffset, bytes));
}

// QuickTime's own version 0 'ima4': 1 "sample" per frame of size 1 in the tables. With the packet
// geometry (64 frames in 34 bytes, mono) every chunk's bytes reach exactly to where the next chunk
// begins, and the last ends inside the file.
TEST_F(CorpusTest, QuickTimeIma4ChunksWithPacketGeometry) {
  Movie movie;
  ASSERT_EQ(read("cb2k_a-ima41.mov", movie), Result::ok);
  ASSERT_EQ(movie.tracks.size(), 1u);
  const SampleTable& samples = movie.tracks[0].samples;
  EXPECT_EQ(samples.constantSampleSize, 1u);
  const auto index = SampleIndex::build(samples, [](uint32_t, uint64_t frames) { return (frames + 63) / 64 * 34; });
  ASSERT_TRUE(index);
  MovieFile file;
  ASSERT_EQ(file.open(corpusPath("cb2k_a-ima41.mov"), false), Result::ok);
  uint32_t chunk = 0;
  for (uint32_t i = 0; i < index->sampleCount(); ++chunk) {
    const SampleRun run = index->contiguousRun(i, 0, ~0ull);
    ASSERT_EQ(run.sampleCount % 64, 0u);
    ASSERT_EQ(run.fileOffset, samples.chunkOffsets[chunk]);
    if (chunk + 1 < samples.chunkOffsets.size()) {
      EXPECT_EQ(run.fileOffset + run.byteCount, samples.chunkOffsets[chunk + 1]) << "chunk " << chunk;
    } else {
      EXPECT_LE(run.fileOffset + run.byteCount, file.size());
    }
    i += run.sampleCount;
  }
  EXPECT_EQ(chunk, samples.chunkOffsets.size());
}

}  // namespace
}  // namespace orva::test
