// Movies that the ffmpeg tool makes, read by our reader and written again through
// SampleTableBuilder and MovieFileWriter with their own descriptions and sample bytes: ffprobe must
// then report the same streams and packets for the copy as for the original, and ffmpeg's decode of
// both must be the same, frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ffprobe.h"
#include "platform/container/movie_reader.h"
#include "platform/container/movie_writer.h"
#include "platform/container/sample_index.h"
#include "platform/container/sample_table_builder.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using namespace platform::container;

struct RewriteCase {
  const char* name;
  const char* soundOptions;
};

// One chunk of a track in the original file, with where its samples begin.
struct Chunk {
  size_t track;
  uint32_t firstSample;
  uint32_t sampleCount;
  uint64_t fileOffset;
  uint64_t byteCount;
};

// Copies every chunk in the original's file order, so the copy interleaves as the original does,
// and adds its samples to the copy's tables in runs of equal size, duration and sync flag.
Movie rewrite(const std::string& from, const std::string& to) {
  MovieFile source;
  Movie movie;
  EXPECT_EQ(source.open(from, false), Result::ok);
  EXPECT_EQ(readMovie(source, movie), Result::ok);
  std::vector<SampleIndex> indexes;
  std::vector<Chunk> chunks;
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    const auto index = SampleIndex::build(movie.tracks[t].samples);
    EXPECT_TRUE(index);
    if (!index) return movie;
    indexes.push_back(*index);
    for (uint32_t i = 0; i < index->sampleCount();) {
      const SampleRun run = index->contiguousRun(i, 0, ~0ull);
      chunks.push_back({t, i, run.sampleCount, run.fileOffset, run.byteCount});
      i += run.sampleCount;
    }
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.fileOffset < b.fileOffset; });

  std::vector<SampleTableBuilder> builders(movie.tracks.size());
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    for (const SampleDescription& description : movie.tracks[t].samples.descriptions) {
      uint32_t index = 0;
      EXPECT_EQ(builders[t].addDescription(description, index), Result::ok);
    }
  }
  MovieFileWriter writer;
  EXPECT_EQ(writer.create(to), Result::ok);
  for (const Chunk& chunk : chunks) {
    std::vector<uint8_t> bytes(chunk.byteCount);
    EXPECT_TRUE(source.read(chunk.fileOffset, bytes));
    uint64_t offset = 0;
    EXPECT_EQ(writer.appendMediaData(bytes, offset), Result::ok);
    const SampleIndex& index = indexes[chunk.track];
    for (uint32_t i = chunk.firstSample; i < chunk.firstSample + chunk.sampleCount;) {
      const SampleLocation location = index.location(i);
      const SampleTiming timing = index.timing(i);
      uint32_t count = 1;
      while (i + count < chunk.firstSample + chunk.sampleCount && index.location(i + count).size == location.size &&
             index.timing(i + count).duration == timing.duration && index.isSync(i + count) == index.isSync(i)) {
        ++count;
      }
      EXPECT_EQ(builders[chunk.track].add(offset + (location.fileOffset - chunk.fileOffset), location.size,
                                          uint32_t(timing.duration), location.descriptionIndex, index.isSync(i), count),
                Result::ok);
      i += count;
    }
  }
  Movie copy = movie;
  for (size_t t = 0; t < copy.tracks.size(); ++t) {
    copy.tracks[t].samples = builders[t].table();
    EXPECT_EQ(builders[t].mediaDuration(), movie.tracks[t].mediaDuration);
  }
  EXPECT_EQ(writer.addMovie(copy), Result::ok);
  EXPECT_EQ(writer.close(), Result::ok);
  return copy;
}

// Everything ffprobe says of a stream but the names of the handlers, which are the writers' own.
std::map<std::string, std::string> streamFields(const ProbeFields& stream) {
  std::map<std::string, std::string> fields = stream.fields;
  fields.erase("tags.handler_name");
  return fields;
}

// What mediainfo reports of the streams, one line per stream.
std::string mediainfoStreams(const std::string& path) {
  return runCommand(
             "mediainfo --Inform='Video;%Format%|%Format_Profile%|%CodecID%|%FrameCount%|%Duration%|"
             "%Width%x%Height%|%FrameRate%\\n' " +
             shellQuote(path)) +
         runCommand(
             "mediainfo --Inform='Audio;%Format%|%CodecID%|%SamplingRate%|%Channels%|%Duration%|"
             "%StreamSize%\\n' " +
             shellQuote(path));
}

// What GStreamer's discoverer reports: the duration and each stream, but for the stream ids (made
// from the file's path) and the writing application, which ffmpeg names in metadata we do not
// copy. The tags of the whole file are left out: they are the streams' tags merged in whatever
// order the streams were discovered, which varies from run to run.
std::string discovererReport(const std::string& path) {
  int status = -1;
  const std::string output = runCommand("gst-discoverer-1.0 -v " + shellQuote(path) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  std::string kept;
  std::istringstream lines(output);
  bool inStreams = false;
  for (std::string line; std::getline(lines, line);) {
    inStreams = inStreams || line.find("container #0") != std::string::npos;
    const bool duration = line.rfind("  Duration:", 0) == 0;
    if ((!inStreams && !duration) || line.find("Stream ID:") != std::string::npos ||
        line.find("application name:") != std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

TEST(MovieRewriteTest, FfprobeSeesTheSameStreamsAndPackets) {
  const RewriteCase cases[] = {
      {"mpeg4 and ima4", "-c:a adpcm_ima_qt"},
      {"mpeg4 and 16-bit little-endian PCM", "-c:a pcm_s16le"},
  };
  const std::string dir = scratchDirectory("MovieRewriteTest.FfprobeSeesTheSameStreamsAndPackets");
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = dir + "/original.mov";
    const std::string copy = dir + "/copy.mov";
    int status = -1;
    runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 2 -c:v mpeg4 -g 12 -q:v 5 " +
            std::string(c.soundOptions) + " -f mov " + shellQuote(original),
        &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make the movie";
    const Movie written = rewrite(original, copy);

    // Our reader reads the copy as the model we wrote.
    MovieFile file;
    Movie copied;
    ASSERT_EQ(file.open(copy, false), Result::ok);
    ASSERT_EQ(readMovie(file, copied), Result::ok);
    EXPECT_EQ(copied, written);

    // ffprobe: quiet on the copy, and the same streams and packets but for where the bytes are.
    EXPECT_EQ(runCommand("ffprobe -v error -show_streams -show_packets " + shellQuote(copy) + " 2>&1 >/dev/null"), "");
    const std::vector<ProbeFields> originalStreams = probeStreams(original);
    const std::vector<ProbeFields> copiedStreams = probeStreams(copy);
    ASSERT_EQ(copiedStreams.size(), 2u);
    ASSERT_EQ(originalStreams.size(), copiedStreams.size());
    EXPECT_EQ(copiedStreams[0].text("codec_tag_string"), "mp4v");
    EXPECT_EQ(copiedStreams[0].integer("width"), 176);
    EXPECT_EQ(copiedStreams[0].integer("has_b_frames"), 0);
    for (size_t s = 0; s < copiedStreams.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "stream " << s);
      EXPECT_EQ(streamFields(copiedStreams[s]), streamFields(originalStreams[s]));
      const std::vector<ProbeFields> originalPackets = probePackets(original, int(s));
      const std::vector<ProbeFields> copiedPackets = probePackets(copy, int(s));
      ASSERT_EQ(copiedPackets.size(), originalPackets.size());
      ASSERT_GT(copiedPackets.size(), 10u);
      for (size_t p = 0; p < copiedPackets.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "packet " << p);
        for (const char* key : {"pts", "dts", "duration", "size", "flags"}) {
          EXPECT_EQ(copiedPackets[p].text(key), originalPackets[p].text(key)) << key;
        }
      }
    }
    // mediainfo and GStreamer see the same streams in both.
    const std::string mediainfo = mediainfoStreams(copy);
    EXPECT_NE(mediainfo.find("MPEG-4 Visual|Simple"), std::string::npos) << mediainfo;
    EXPECT_EQ(mediainfo, mediainfoStreams(original));
    const std::string discovered = discovererReport(copy);
    EXPECT_NE(discovered.find("video codec: MPEG-4 video"), std::string::npos) << discovered;
    EXPECT_EQ(discovered, discovererReport(original));
    // ffmpeg decodes both to the same pictures and sound.
    const std::vector<uint8_t> originalDecode = ffmpegDecode(original, "-f framemd5");
    EXPECT_GT(originalDecode.size(), 1000u);
    EXPECT_EQ(ffmpegDecode(copy, "-f framemd5"), originalDecode);
  }
}

}  // namespace
}  // namespace orva::test
