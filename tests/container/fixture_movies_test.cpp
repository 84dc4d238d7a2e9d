// Every movie that tests/fixtures/make_movies.sh makes with the ffmpeg tool, read by our reader and
// compared with what ffprobe reports of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ffprobe.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using namespace platform::container;

std::string codecTypeOf(FourCC handler) {
  switch (handler) {
    case fourCC("vide"): return "video";
    case fourCC("soun"): return "audio";
    default: return "data";
  }
}

// Where the track's media starts: the media time of its first non-empty edit.
int64_t mediaStart(const Track& track) {
  for (const Edit& edit : track.edits) {
    if (edit.mediaTime >= 0) return edit.mediaTime;
  }
  return 0;
}

// ffprobe reports a stream's duration with the edit list applied: the media that the non-empty
// edits cover (their movie-time durations in the media's time scale), from the media start on.
// Edits select presentation times, so the media ends where its last presented sample does.
int64_t editedDuration(const Track& track, const SampleIndex& index, uint32_t movieTimeScale) {
  int64_t presentationEnd = 0;
  for (uint32_t i = 0; i < index.sampleCount(); ++i) {
    const SampleTiming timing = index.timing(i);
    presentationEnd = std::max(presentationEnd, timing.decodeTime + timing.compositionOffset + timing.duration);
  }
  const int64_t available = presentationEnd - mediaStart(track);
  if (track.edits.empty() || movieTimeScale == 0) return available;
  double covered = 0;
  for (const Edit& edit : track.edits) {
    if (edit.mediaTime >= 0) covered += double(edit.segmentDuration) * track.mediaTimeScale / movieTimeScale;
  }
  return std::min<int64_t>(available, std::llround(covered));
}

void compareWithProbe(const std::string& path) {
  MovieFile file;
  ASSERT_EQ(file.open(path, false), Result::ok);
  Movie movie;
  ASSERT_EQ(readMovie(file, movie), Result::ok);

  // The same bytes read from memory give the same movie.
  std::ifstream stream(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  Movie fromMemory;
  ASSERT_EQ(readMovie(bytes, fromMemory), Result::ok);
  EXPECT_EQ(fromMemory, movie);

  const std::vector<ProbeFields> streams = probeStreams(path);
  ASSERT_EQ(movie.tracks.size(), streams.size());
  for (size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "stream " << s);
    const Track& track = movie.tracks[s];
    const ProbeFields& probe = streams[s];
    EXPECT_EQ(codecTypeOf(track.handlerType), probe.text("codec_type"));
    EXPECT_EQ("1/" + std::to_string(track.mediaTimeScale), probe.text("time_base"));
    const auto index = SampleIndex::build(track.samples);
    ASSERT_TRUE(index);
    const std::vector<ProbeFields> packets = probePackets(path, int(s));
    // ffprobe takes a stream's frame count and duration from the movie atom, which in a
    // fragmented movie holds none or only the first fragment's samples: there its packets count.
    const bool fragmented = path.find("fragmented_") != std::string::npos;
    EXPECT_EQ(index->sampleCount(), fragmented ? packets.size() : uint64_t(probe.integer("nb_frames")));
    // The media header's duration is what the samples add up to, before any edit.
    EXPECT_EQ(int64_t(track.mediaDuration), index->totalDuration());
    if (!fragmented) {
      EXPECT_EQ(editedDuration(track, *index, movie.timeScale), probe.integer("duration_ts"));
    }

    if (track.handlerType == fourCC("vide")) {
      // Packet by packet: size, key flag, and decode and presentation times, which ffprobe
      // shifts by the media start of the edit (so B-frame movies begin at negative times) and
      // delays by the track's leading empty edits.
      ASSERT_EQ(packets.size(), index->sampleCount());
      int64_t emptyLead = 0;
      for (const Edit& edit : track.edits) {
        if (edit.mediaTime != -1) break;
        emptyLead += edit.segmentDuration;
      }
      const int64_t shift = mediaStart(track) - emptyLead * track.mediaTimeScale / movie.timeScale;
      for (uint32_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "packet " << i);
        const SampleTiming timing = index->timing(i);
        EXPECT_EQ(index->location(i).size, packets[i].integer("size"));
        EXPECT_EQ(timing.decodeTime - shift, packets[i].integer("dts"));
        EXPECT_EQ(timing.decodeTime + timing.compositionOffset - shift, packets[i].integer("pts"));
        if (!fragmented) {
          EXPECT_EQ(timing.duration, packets[i].integer("duration"));
        }
        EXPECT_EQ(index->isSync(i), packets[i].text("flags").front() == 'K');
      }
    } else {
      // Sound packets are FFmpeg's grouping of samples, so only their sums compare.
      int64_t probeBytes = 0;
      int64_t probeDuration = 0;
      for (const ProbeFields& packet : packets) {
        probeBytes += packet.integer("size");
        probeDuration += packet.integer("duration");
      }
      uint64_t bytes = 0;
      for (uint32_t i = 0; i < index->sampleCount();) {
        const SampleRun run = index->contiguousRun(i, 0, ~0ull);
        bytes += run.byteCount;
        i += run.sampleCount;
      }
      EXPECT_EQ(int64_t(bytes), probeBytes);
      // ffprobe may cut the last packet's duration where the edit ends (MPEG audio layer 2's
      // padding), and gives fragments' packets durations apart from their decode times.
      const uint32_t last = uint32_t(index->sampleCount() - 1);
      if (!fragmented) {
        EXPECT_LE(std::abs(index->totalDuration() - probeDuration), index->timing(last).duration);
      }
    }
  }
}

TEST(FixtureMoviesTest, AgreeWithFfprobe) {
  const std::vector<std::string> names = fixtureNames();
  ASSERT_GE(names.size(), 30u) << "the fixture script lists its movies as make_movie lines";
  if (!std::filesystem::is_regular_file(fixturePath(names.front()))) {
    GTEST_SKIP() << "fixture movies not made; run the make_fixture_movies test first";
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    compareWithProbe(fixturePath(name));
  }
}

}  // namespace
}  // namespace orva::test
