// MovieFileWriter and movieAtomBytes: the synthetic movie of one video and one sound track written
// sample by sample, read back by our reader (the same model) and by ffprobe (streams and packets,
// byte positions included); the atoms and the fields our reader does not read; 64-bit versions
// where values need them; models refused; create-time failures; and a sparse file past 4 GiB.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ffprobe.h"
#include "platform/container/movie_reader.h"
#include "platform/container/movie_writer.h"
#include "platform/container/sample_index.h"
#include "platform/container/sample_table_builder.h"
#include "test_paths.h"
#include "written_movie.h"

namespace orva::test {
namespace {

using namespace platform::container;

// Writes the synthetic movie to dir/name; the movie written is returned in written.
std::string writeSyntheticFile(const std::string& dir, const std::string& name, SyntheticMovie& written) {
  const std::string path = dir + "/" + name;
  MovieFileWriter writer;
  EXPECT_EQ(writer.create(path), Result::ok);
  if (!writeSyntheticMedia(writer, written)) return path;
  EXPECT_EQ(writer.addMovie(written.movie), Result::ok);
  EXPECT_EQ(writer.close(), Result::ok);
  return path;
}

// The synthetic movie's media data written to a scratch file closed without a movie, for tests of
// the movie atom alone.
SyntheticMovie syntheticMedia(const std::string& testName) {
  SyntheticMovie written;
  MovieFileWriter writer;
  EXPECT_EQ(writer.create(scratchDirectory(testName) + "/media.mov"), Result::ok);
  EXPECT_TRUE(writeSyntheticMedia(writer, written));
  EXPECT_EQ(writer.close(), Result::ok);
  return written;
}

Movie readBack(const std::string& path) {
  MovieFile file;
  Movie movie;
  EXPECT_EQ(file.open(path, false), Result::ok);
  EXPECT_EQ(readMovie(file, movie), Result::ok);
  return movie;
}

uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

// The result of MovieFileWriter::create(path) for an ordinary user: root writes into read-only
// folders anyway, so as root the create runs in a child process that gives up root first. -1 when
// that child cannot be made.
int createAsUser(const std::string& path) {
  if (geteuid() != 0) return int(MovieFileWriter().create(path));
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    MovieFileWriter writer;
    _exit(int(writer.create(path)));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

TEST(MovieWriterTest, SyntheticMovieReadsBackAsWritten) {
  const std::string dir = scratchDirectory("MovieWriterTest.SyntheticMovieReadsBackAsWritten");
  SyntheticMovie written;
  const std::string path = writeSyntheticFile(dir, "synthetic.mov", written);
  ASSERT_FALSE(HasFailure());

  // The file: 'ftyp', 'wide', the media data, the movie atom after it.
  std::vector<uint8_t> movieAtom;
  ASSERT_EQ(movieAtomBytes(written.movie, movieAtom), Result::ok);
  const uint64_t mediaBytes = kVideoSamples * (kPacketsPerVideoSample * kPacketBytes) + [] {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kVideoSamples; ++i) sum += videoSampleSize(i);
    return sum;
  }();
  const std::vector<std::pair<std::string, uint64_t>> expectedAtoms = {
      {"ftyp", 20}, {"wide", 8}, {"mdat", 8 + mediaBytes}, {"moov", movieAtom.size()}};
  EXPECT_EQ(topLevelAtoms(path), expectedAtoms);
  EXPECT_EQ(written.videoOffsets.front(), 36u);
  const std::vector<uint8_t> fileBytes = readFileBytes(path);
  ASSERT_EQ(fileBytes.size(), 36 + mediaBytes + movieAtom.size());
  EXPECT_EQ(std::vector<uint8_t>(fileBytes.end() - long(movieAtom.size()), fileBytes.end()), movieAtom);
  const std::vector<uint8_t> fileType = {0,   0,   0, 20, 'f', 't', 'y', 'p', 'q', 't',
                                         ' ', ' ', 0, 0,  0,   0,   'q', 't', ' ', ' '};
  EXPECT_EQ(std::vector<uint8_t>(fileBytes.begin(), fileBytes.begin() + 20), fileType);
  // The bytes of each sample are where its offset says.
  for (uint32_t i = 0; i < kVideoSamples; ++i) {
    EXPECT_EQ(fileBytes[written.videoOffsets[i]], uint8_t(i));
    EXPECT_EQ(fileBytes[written.videoOffsets[i] + videoSampleSize(i) - 1], uint8_t(i));
  }

  // Our reader sees the model we wrote, field for field.
  EXPECT_EQ(readBack(path), written.movie);

  // ffprobe sees the streams and every packet where we put it.
  const std::vector<ProbeFields> streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].text("codec_type"), "video");
  EXPECT_EQ(streams[0].text("codec_name"), "mpeg4");
  EXPECT_EQ(streams[0].text("codec_tag_string"), "mp4v");
  // The samples are not MPEG-4 pictures, so ffprobe's decoder complains of them and reports no
  // picture size; the rewrite of an ffmpeg-made movie checks those on real pictures.
  EXPECT_EQ(streams[0].text("time_base"), "1/60000");
  EXPECT_EQ(streams[0].integer("nb_frames"), kVideoSamples);
  EXPECT_EQ(streams[0].integer("duration_ts"), kVideoSamples * kVideoDelta);
  EXPECT_EQ(streams[0].text("avg_frame_rate"), "30000/1001");
  EXPECT_EQ(streams[1].text("codec_type"), "audio");
  EXPECT_EQ(streams[1].text("codec_name"), "adpcm_ima_qt");
  EXPECT_EQ(streams[1].text("codec_tag_string"), "ima4");
  EXPECT_EQ(streams[1].integer("sample_rate"), kSoundRate);
  EXPECT_EQ(streams[1].integer("channels"), 1);
  EXPECT_EQ(streams[1].text("time_base"), "1/48000");
  EXPECT_EQ(streams[1].integer("nb_frames"), kVideoSamples * kPacketsPerVideoSample);
  EXPECT_EQ(streams[1].integer("duration_ts"), kVideoSamples * kPacketsPerVideoSample * kPacketFrames);
  EXPECT_EQ(probeFormat(path).text("format_name"), "mov,mp4,m4a,3gp,3g2,mj2");

  const std::vector<ProbeFields> videoPackets = probePackets(path, "v:0");
  ASSERT_EQ(videoPackets.size(), kVideoSamples);
  for (uint32_t i = 0; i < kVideoSamples; ++i) {
    SCOPED_TRACE(testing::Message() << "video packet " << i);
    EXPECT_EQ(videoPackets[i].integer("pos"), int64_t(written.videoOffsets[i]));
    EXPECT_EQ(videoPackets[i].integer("size"), videoSampleSize(i));
    EXPECT_EQ(videoPackets[i].integer("pts"), int64_t(i) * kVideoDelta);
    EXPECT_EQ(videoPackets[i].integer("dts"), int64_t(i) * kVideoDelta);
    EXPECT_EQ(videoPackets[i].integer("duration"), kVideoDelta);
    EXPECT_EQ(videoPackets[i].text("flags").substr(0, 1), videoSampleIsSync(i) ? "K" : "_");
  }
  const std::vector<ProbeFields> soundPackets = probePackets(path, "a:0");
  ASSERT_EQ(soundPackets.size(), written.soundOffsets.size());
  for (size_t i = 0; i < soundPackets.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "sound packet " << i);
    EXPECT_EQ(soundPackets[i].integer("pos"), int64_t(written.soundOffsets[i]));
    EXPECT_EQ(soundPackets[i].integer("size"), kPacketBytes);
    EXPECT_EQ(soundPackets[i].integer("pts"), int64_t(i) * kPacketFrames);
    EXPECT_EQ(soundPackets[i].integer("duration"), kPacketFrames);
    EXPECT_EQ(soundPackets[i].text("flags").substr(0, 1), "K");
  }
}

// The atoms of the synthetic movie, and the fields that only other readers look at.
TEST(MovieWriterTest, MovieAtomLayoutAndHeaderFields) {
  const SyntheticMovie written = syntheticMedia("MovieWriterTest.MovieAtomLayoutAndHeaderFields");
  ASSERT_FALSE(HasFailure());
  std::vector<uint8_t> bytes;
  ASSERT_EQ(movieAtomBytes(written.movie, bytes), Result::ok);
  const std::vector<FoundAtom> atoms = atomsOf(bytes);
  std::vector<std::string> paths;
  for (const FoundAtom& atom : atoms) paths.push_back(atom.path);
  const std::vector<std::string> trackAtoms = {"moov/trak",           "moov/trak/tkhd",     "moov/trak/edts",
                                               "moov/trak/edts/elst", "moov/trak/mdia",     "moov/trak/mdia/mdhd",
                                               "moov/trak/mdia/hdlr", "moov/trak/mdia/minf"};
  const std::vector<std::string> dataAtoms = {"moov/trak/mdia/minf/hdlr",      "moov/trak/mdia/minf/dinf",
                                              "moov/trak/mdia/minf/dinf/dref", "moov/trak/mdia/minf/stbl",
                                              "moov/trak/mdia/minf/stbl/stsd", "moov/trak/mdia/minf/stbl/stts"};
  std::vector<std::string> expected = {"moov", "moov/mvhd"};
  expected.insert(expected.end(), trackAtoms.begin(), trackAtoms.end());
  expected.push_back("moov/trak/mdia/minf/vmhd");
  expected.insert(expected.end(), dataAtoms.begin(), dataAtoms.end());
  expected.insert(expected.end(), {"moov/trak/mdia/minf/stbl/stss", "moov/trak/mdia/minf/stbl/stsc",
                                   "moov/trak/mdia/minf/stbl/stsz", "moov/trak/mdia/minf/stbl/stco"});
  expected.insert(expected.end(), trackAtoms.begin(), trackAtoms.end());
  expected.push_back("moov/trak/mdia/minf/smhd");
  expected.insert(expected.end(), dataAtoms.begin(), dataAtoms.end());
  expected.insert(expected.end(),
                  {"moov/trak/mdia/minf/stbl/stsc", "moov/trak/mdia/minf/stbl/stsz", "moov/trak/mdia/minf/stbl/stco"});
  ASSERT_EQ(paths, expected);

  const auto all = [&atoms](const std::string& path) { return payloadsAt(atoms, path); };
  const auto movieHeader = all("moov/mvhd").at(0);
  EXPECT_EQ(movieHeader.size(), 100u);
  EXPECT_EQ(fieldAt(movieHeader, 0, 4), 0u);                       // version 0, no flags
  EXPECT_EQ(fieldAt(movieHeader, 12, 4), kVideoTimeScale);         // time scale
  EXPECT_EQ(fieldAt(movieHeader, 16, 4), written.movie.duration);  // duration
  EXPECT_EQ(fieldAt(movieHeader, 20, 4), 0x00010000u);             // rate 1.0
  EXPECT_EQ(fieldAt(movieHeader, 24, 2), 0x0100u);                 // volume 1.0
  EXPECT_EQ(fieldAt(movieHeader, 36, 4), 0x00010000u);             // matrix a
  EXPECT_EQ(fieldAt(movieHeader, 52, 4), 0x00010000u);             // matrix d
  EXPECT_EQ(fieldAt(movieHeader, 68, 4), 0x40000000u);             // matrix w
  EXPECT_EQ(fieldAt(movieHeader, 96, 4), 3u);                      // next track id

  const auto trackHeaders = all("moov/trak/tkhd");
  ASSERT_EQ(trackHeaders.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(testing::Message() << "track " << t);
    const Track& track = written.movie.tracks[t];
    const auto header = trackHeaders[t];
    EXPECT_EQ(header.size(), 84u);
    EXPECT_EQ(fieldAt(header, 0, 4), 0x7u);  // enabled, in movie, in preview
    EXPECT_EQ(fieldAt(header, 12, 4), track.trackId);
    EXPECT_EQ(fieldAt(header, 20, 4), uint64_t(track.edits[0].segmentDuration));  // duration, movie time
    EXPECT_EQ(fieldAt(header, 36, 2), t == 0 ? 0u : 0x0100u);                     // volume
    EXPECT_EQ(fieldAt(header, 76, 4), uint32_t(track.width));
    EXPECT_EQ(fieldAt(header, 80, 4), uint32_t(track.height));
  }
  const auto mediaHandlers = all("moov/trak/mdia/hdlr");
  const auto dataHandlers = all("moov/trak/mdia/minf/hdlr");
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(fieldAt(mediaHandlers[t], 4, 4), fourCC("mhlr"));
    EXPECT_EQ(fieldAt(mediaHandlers[t], 8, 4), written.movie.tracks[t].handlerType);
    EXPECT_EQ(fieldAt(dataHandlers[t], 4, 4), fourCC("dhlr"));
    EXPECT_EQ(fieldAt(dataHandlers[t], 8, 4), fourCC("alis"));
    // The name is a Pascal string that ends the atom.
    EXPECT_EQ(fieldAt(mediaHandlers[t], 24, 1) + 25, mediaHandlers[t].size());
    EXPECT_EQ(fieldAt(all("moov/trak/mdia/mdhd")[t], 20, 2), 0x7FFFu);  // language: unspecified
    const auto dataReferences = all("moov/trak/mdia/minf/dinf/dref")[t];
    const std::vector<uint8_t> selfReference = {0, 0, 0, 0,  0,   0,   0,   1,  // version, flags, entry count
                                                0, 0, 0, 12, 'a', 'l', 'i', 's',
                                                0, 0, 0, 1};  // 'alis', flags 1: this file
    EXPECT_EQ(std::vector<uint8_t>(dataReferences.begin(), dataReferences.end()), selfReference);
    // The description is written byte for byte.
    const auto descriptions = all("moov/trak/mdia/minf/stbl/stsd")[t];
    const std::vector<uint8_t>& description = written.movie.tracks[t].samples.descriptions[0].bytes;
    EXPECT_EQ(std::vector<uint8_t>(descriptions.begin() + 8, descriptions.end()), description);
  }
  const std::vector<uint8_t> videoHeader = {0, 0, 0, 1, 0, 0x40, 0x80, 0, 0x80, 0, 0x80, 0};
  const auto vmhd = all("moov/trak/mdia/minf/vmhd").at(0);
  EXPECT_EQ(std::vector<uint8_t>(vmhd.begin(), vmhd.end()), videoHeader);
  const auto smhd = all("moov/trak/mdia/minf/smhd").at(0);
  EXPECT_EQ(std::vector<uint8_t>(smhd.begin(), smhd.end()), std::vector<uint8_t>(8, 0));
}

// Models with one thing changed, written as a movie atom alone and read back from memory.
struct VariantCase {
  const char* name;
  std::function<void(Movie&)> change;
  Result expected;
  std::vector<std::pair<std::string, uint8_t>> versions = {};  // atom path -> expected version (first one found)
  std::function<void(const std::vector<FoundAtom>&)> check = {};
};

TEST(MovieWriterTest, ModelVariantsWriteOrAreRefused) {
  const SyntheticMovie written = syntheticMedia("MovieWriterTest.ModelVariantsWriteOrAreRefused");
  ASSERT_FALSE(HasFailure());
  constexpr int64_t kBeyond32 = int64_t(1) << 33;
  const VariantCase cases[] = {
      {"as built", [](Movie&) {}, Result::ok, {{"moov/mvhd", 0}, {"moov/trak/tkhd", 0}, {"moov/trak/mdia/mdhd", 0}}},
      {"a movie duration past 32 bits", [](Movie& m) { m.duration = kBeyond32; }, Result::ok, {{"moov/mvhd", 1}}},
      {"an edit past 32 bits",
       [](Movie& m) { m.tracks[0].edits[0].segmentDuration = kBeyond32; },
       Result::ok,
       {{"moov/trak/edts/elst", 1}, {"moov/trak/tkhd", 1}}},
      {"a media duration past 32 bits",
       [](Movie& m) { m.tracks[0].mediaDuration = kBeyond32; },
       Result::ok,
       {{"moov/trak/mdia/mdhd", 1}}},
      {"an empty edit first, a media time inside the media, a slow rate",
       [](Movie& m) {
         m.tracks[1].edits = {{600, -1, 0x00010000}, {19000, 640, 0x00008000}};
       },
       Result::ok,
       {{"moov/trak/edts/elst", 0}}},
      {"a disabled track",
       [](Movie& m) { m.tracks[1].enabled = false; },
       Result::ok,
       {},
       [](const std::vector<FoundAtom>& atoms) {
         EXPECT_EQ(fieldAt(payloadsAt(atoms, "moov/trak/tkhd").at(1), 0, 4), 0u);  // no flags
       }},
      {"no edits: the track header's duration is the media's, in movie time",
       [](Movie& m) { m.tracks[1].edits.clear(); },
       Result::ok,
       {},
       [](const std::vector<FoundAtom>& atoms) {
         EXPECT_EQ(fieldAt(payloadsAt(atoms, "moov/trak/tkhd").at(1), 20, 4), 20000u);  // duration
         EXPECT_EQ(payloadsAt(atoms, "moov/trak/edts/elst").size(), 1u) << "only the video track has edits";
       }},
      {"no edits, media that ends inside a movie time unit: rounded up, so the last sample plays",
       [](Movie& m) {
         m.timeScale = 601;
         m.tracks[1].edits.clear();
       },
       Result::ok,
       {},
       [](const std::vector<FoundAtom>& atoms) {
         // 16000 samples at 48 kHz are 200.33 units of 1/601 s.
         EXPECT_EQ(fieldAt(payloadsAt(atoms, "moov/trak/tkhd").at(1), 20, 4), 201u);
       }},
      {"composition offsets, one negative",
       [](Movie& m) {
         m.tracks[0].samples.compositionOffsets = {{1, 0}, {2, 4004}, {7, -2002}};
       },
       Result::ok,
       {{"moov/trak/mdia/minf/stbl/ctts", 1}}},
      {"a hint track gets a base media header",
       [](Movie& m) { m.tracks[1].handlerType = fourCC("hint"); },
       Result::ok,
       {},
       [](const std::vector<FoundAtom>& atoms) {
         EXPECT_EQ(payloadsAt(atoms, "moov/trak/mdia/minf/gmhd/gmin").size(), 1u);
       }},
      {"dates, in every header",
       [](Movie& m) {
         m.creationTime = 3881716750;
         m.modificationTime = 3881716751;
       },
       Result::ok,
       {{"moov/mvhd", 0}, {"moov/trak/tkhd", 0}, {"moov/trak/mdia/mdhd", 0}},
       [](const std::vector<FoundAtom>& atoms) {
         for (const char* path : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
           for (const auto& header : payloadsAt(atoms, path)) {
             EXPECT_EQ(fieldAt(header, 4, 4), 3881716750u) << path;  // creation time
             EXPECT_EQ(fieldAt(header, 8, 4), 3881716751u) << path;  // modification time
           }
         }
       }},
      {"a date past 32 bits",
       [](Movie& m) { m.modificationTime = kBeyond32; },
       Result::ok,
       {{"moov/mvhd", 1}, {"moov/trak/tkhd", 1}, {"moov/trak/mdia/mdhd", 1}}},
      {"the highest track id taken",
       [](Movie& m) { m.tracks[1].trackId = 0xFFFFFFFF; },
       Result::ok,
       {},
       [](const std::vector<FoundAtom>& atoms) { EXPECT_EQ(fieldAt(atoms.at(1).payload, 96, 4), 0xFFFFFFFFu); }},
      {"track id 0", [](Movie& m) { m.tracks[1].trackId = 0; }, Result::malformed},
      {"a track id used twice", [](Movie& m) { m.tracks[1].trackId = 1; }, Result::malformed},
      {"a negative edit duration", [](Movie& m) { m.tracks[0].edits[0].segmentDuration = -1; }, Result::malformed},
      {"a media time below -1", [](Movie& m) { m.tracks[0].edits[0].mediaTime = -2; }, Result::malformed},
      {"a description whose size field lies", [](Movie& m) { m.tracks[0].samples.descriptions[0].bytes[3] += 1; },
       Result::malformed},
      {"a description of another data reference",
       [](Movie& m) {
         auto& description = m.tracks[0].samples.descriptions[0];
         description.dataReferenceIndex = 2;
         description.bytes[15] = 2;
       },
       Result::malformed},
      {"a chunk run naming a description not there",
       [](Movie& m) { m.tracks[1].samples.sampleToChunk[0].descriptionIndex = 2; }, Result::malformed},
      {"sizes missing for some samples", [](Movie& m) { m.tracks[0].samples.sampleSizes.pop_back(); },
       Result::malformed},
      {"a constant size beside a list", [](Movie& m) { m.tracks[0].samples.constantSampleSize = 5; },
       Result::malformed},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie = written.movie;
    c.change(movie);
    std::vector<uint8_t> bytes = {1};
    ASSERT_EQ(movieAtomBytes(movie, bytes), c.expected);
    if (c.expected != Result::ok) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    Movie readBack;
    ASSERT_EQ(readMovie(bytes, readBack), Result::ok);
    EXPECT_EQ(readBack, movie);
    const std::vector<FoundAtom> atoms = atomsOf(bytes);
    for (const auto& [atomPath, version] : c.versions) {
      const std::string& path = atomPath;  // a structured binding cannot be captured before C++20 in every compiler
      const auto atom = std::find_if(atoms.begin(), atoms.end(), [&](const FoundAtom& a) { return a.path == path; });
      ASSERT_NE(atom, atoms.end()) << path;
      EXPECT_EQ(atom->payload[0], version) << path;
    }
    if (c.check) c.check(atoms);
  }
}

TEST(MovieWriterTest, CreateResults) {
  const std::string dir = scratchDirectory("MovieWriterTest.CreateResults");
  MovieFileWriter writer;
  EXPECT_EQ(writer.create(dir + "/no/such/folder/out.mov"), Result::fileMissing);
  const std::string notAFolder = writeFileBytes(dir, "plain.bin", {1});
  EXPECT_EQ(writer.create(notAFolder + "/out.mov"), Result::fileMissing);
  EXPECT_EQ(writer.create(dir), Result::readFailed) << "a folder cannot be replaced by a movie";
  const std::string readOnly = dir + "/read_only";
  std::filesystem::create_directory(readOnly);
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  const int asUser = createAsUser(readOnly + "/out.mov");
  chmod(readOnly.c_str(), 0755);
  if (asUser < 0) {
    ADD_FAILURE() << "could not try the read-only folder as an ordinary user";
  } else {
    EXPECT_EQ(Result(asUser), Result::accessDenied);
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/out.mov"));
  }
  // Nothing can be written without a file, nor media data once the movie is added.
  uint64_t offset = 0;
  const uint8_t byte[1] = {0};
  EXPECT_EQ(writer.appendMediaData(byte, offset), Result::readFailed);
  EXPECT_EQ(writer.skipMediaData(1, offset), Result::readFailed);
  EXPECT_EQ(writer.addMovie(Movie{}), Result::readFailed);
  EXPECT_EQ(writer.close(), Result::ok);
  EXPECT_EQ(writer.close(), Result::ok);
}

TEST(MovieWriterTest, CreateReplacesALargerFileAtOnce) {
  const std::string dir = scratchDirectory("MovieWriterTest.CreateReplacesALargerFileAtOnce");
  const std::string path = writeFileBytes(dir, "old.mov", std::vector<uint8_t>(100000, 0xEE));
  MovieFileWriter writer;
  ASSERT_EQ(writer.create(path), Result::ok);
  EXPECT_EQ(fileSize(path), 36u) << "the old file is gone as soon as create returns";
  // Closed without a movie, the file is still made of atoms: an empty-ish 'mdat' holding what was
  // appended. It is no movie for a reader.
  const std::vector<uint8_t> data(10, 0xAA);
  uint64_t offset = 0;
  ASSERT_EQ(writer.appendMediaData(data, offset), Result::ok);
  EXPECT_EQ(offset, 36u);
  ASSERT_EQ(writer.close(), Result::ok);
  const std::vector<std::pair<std::string, uint64_t>> atoms = {{"ftyp", 20}, {"wide", 8}, {"mdat", 18}};
  EXPECT_EQ(topLevelAtoms(path), atoms);
  MovieFile file;
  ASSERT_EQ(file.open(path, false), Result::ok);
  Movie movie;
  EXPECT_EQ(readMovie(file, movie), Result::malformed);
  // A refused movie writes nothing and leaves the media data open for another try.
  MovieFileWriter again;
  ASSERT_EQ(again.create(path), Result::ok);
  ASSERT_EQ(again.appendMediaData(data, offset), Result::ok);
  Movie refused;
  refused.tracks.emplace_back();  // track id 0
  EXPECT_EQ(again.addMovie(refused), Result::malformed);
  EXPECT_EQ(fileSize(path), 46u);
  ASSERT_EQ(again.appendMediaData(data, offset), Result::ok);
  EXPECT_EQ(offset, 46u);
  ASSERT_EQ(again.addMovie(Movie{600, 0, 0, 0, {}}), Result::ok);
  EXPECT_EQ(again.appendMediaData(data, offset), Result::readFailed);
  ASSERT_EQ(again.close(), Result::ok);
  ASSERT_EQ(file.open(path, false), Result::ok);
  EXPECT_EQ(readMovie(file, movie), Result::ok);
  EXPECT_EQ(movie.timeScale, 600u);
}

// Writes that the file system refuses are results, never a signal or a short file taken for a
// whole one: the file size limit (RLIMIT_FSIZE) refuses writes past 4000 bytes, in a child process
// so the limit stays there.
TEST(MovieWriterTest, RefusedWritesAreResults) {
  const std::string dir = scratchDirectory("MovieWriterTest.RefusedWritesAreResults");
  const std::string path = dir + "/limited.mov";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
    const rlimit limit{4000, 4000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    MovieFileWriter writer;
    if (writer.create(path) != Result::ok) _exit(101);
    uint64_t offset = 0;
    const std::vector<uint8_t> block(3000, 1);
    if (writer.appendMediaData(block, offset) != Result::ok || offset != 36) _exit(102);
    if (writer.appendMediaData(block, offset) != Result::readFailed) _exit(103);  // past the limit
    if (writer.skipMediaData(10000, offset) != Result::readFailed) _exit(104);    // a hole past it
    if (writer.mediaDataEnd() != 3036) _exit(105);
    Movie movie{600, 0, 0, 0, {}};
    Track track;
    track.trackId = 1;
    track.edits.assign(100, Edit{1, 0, 0x00010000});  // a movie atom of more than 964 bytes
    movie.tracks = {track};
    if (writer.addMovie(movie) != Result::readFailed) _exit(106);
    movie.tracks[0].edits.clear();
    if (writer.addMovie(movie) != Result::ok) _exit(107);  // a smaller movie still fits
    _exit(writer.close() == Result::ok ? 0 : 108);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the step that failed: 100 setrlimit, 101 create, 102-108 the writes in order";
  // What was refused left nothing behind: the file ends with the smaller movie.
  EXPECT_LE(fileSize(path), 4000u);
  MovieFile file;
  Movie movie;
  ASSERT_EQ(file.open(path, false), Result::ok);
  ASSERT_EQ(readMovie(file, movie), Result::ok);
  ASSERT_EQ(movie.tracks.size(), 1u);
  EXPECT_TRUE(movie.tracks[0].edits.empty());
  const std::vector<std::pair<std::string, uint64_t>> atoms = {
      {"ftyp", 20}, {"wide", 8}, {"mdat", 3008}, {"moov", fileSize(path) - 3036}};
  EXPECT_EQ(topLevelAtoms(path), atoms);
}

// The 64-bit forms in a written file: the 'mdat' took over the 'wide' atom before it for a 64-bit
// size (the movie atom of movieAtom's size after it), and both tracks have 'co64' tables.
void expectSixtyFourBitForms(const std::string& path, const std::vector<uint8_t>& movieAtom, uint64_t fileSize) {
  const uint64_t mediaEnd = fileSize - movieAtom.size();
  const std::vector<std::pair<std::string, uint64_t>> atoms = {
      {"ftyp", 20}, {"mdat", mediaEnd - 20}, {"moov", movieAtom.size()}};
  EXPECT_EQ(topLevelAtoms(path), atoms);
  std::ifstream in(path, std::ios::binary);
  uint8_t header[16];
  in.seekg(20).read(reinterpret_cast<char*>(header), 16);
  EXPECT_EQ(fieldAt(header, 0, 4), 1u) << "size 1: the 64-bit size follows";
  EXPECT_EQ(fieldAt(header, 4, 4), fourCC("mdat"));
  EXPECT_EQ(fieldAt(header, 8, 8), mediaEnd - 20);
  size_t wideTables = 0;
  for (const FoundAtom& atom : atomsOf(movieAtom)) {
    EXPECT_NE(atom.path, "moov/trak/mdia/minf/stbl/stco");
    if (atom.path == "moov/trak/mdia/minf/stbl/co64") ++wideTables;
  }
  EXPECT_EQ(wideTables, 2u);
}

// The 64-bit forms on a small file: with the largest compact value lowered below the media
// data's size and its last chunk offsets, the 'mdat' takes over the 'wide' atom for a 64-bit size
// and both tracks take 'co64' tables, which our reader and ffprobe read back (everywhere, where
// the 4 GiB test below may skip itself).
TEST(MovieWriterTest, SixtyFourBitFormsOnASmallFile) {
  const std::string path = scratchDirectory("MovieWriterTest.SixtyFourBitFormsOnASmallFile") + "/wide.mov";
  SyntheticMovie written;
  {
    MovieFileWriter writer;
    ASSERT_EQ(writer.create(path), Result::ok);
    writer.setLargestCompactOffset(100);
    ASSERT_TRUE(writeSyntheticMedia(writer, written));
    ASSERT_EQ(writer.addMovie(written.movie), Result::ok);
    ASSERT_EQ(writer.close(), Result::ok);
  }
  std::vector<uint8_t> movieAtom;
  ASSERT_EQ(movieAtomBytes(written.movie, movieAtom, 100), Result::ok);
  expectSixtyFourBitForms(path, movieAtom, std::filesystem::file_size(path));
  EXPECT_EQ(readBack(path), written.movie);
  // ffprobe finds every packet where it was put.
  const std::vector<ProbeFields> packets = probePackets(path, "v:0");
  ASSERT_EQ(packets.size(), written.videoOffsets.size());
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(uint64_t(packets[i].integer("pos")), written.videoOffsets[i]);
}

// A movie whose media data passes 4 GiB: a hole of 5 GiB in a sparse file between the first and
// the second half of the synthetic movie's samples.
TEST(MovieWriterTest, MediaDataPast4GiB) {
  const std::string dir = scratchDirectory("MovieWriterTest.MediaDataPast4GiB");
  const std::string path = dir + "/large.mov";
  constexpr uint64_t kGap = uint64_t(5) << 30;
  SyntheticMovie written;
  {
    MovieFileWriter writer;
    ASSERT_EQ(writer.create(path), Result::ok);
    Result skipped = Result::ok;
    if (!writeSyntheticMedia(writer, written, kGap, &skipped)) {
      if (skipped != Result::ok) GTEST_SKIP() << "this file system refuses a sparse file of 5 GiB";
      FAIL();
    }
    ASSERT_EQ(writer.addMovie(written.movie), Result::ok);
    ASSERT_EQ(writer.close(), Result::ok);
  }
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { std::filesystem::remove(path); }
  } removeAtEnd{path};
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_GT(uint64_t(status.st_size), kGap);

  // The 'mdat' took over the 'wide' atom for its 64-bit size.
  std::vector<uint8_t> movieAtom;
  ASSERT_EQ(movieAtomBytes(written.movie, movieAtom), Result::ok);
  expectSixtyFourBitForms(path, movieAtom, uint64_t(status.st_size));

  // Samples past 4 GiB need 64-bit chunk offsets in both tracks; our reader gets them all back.
  EXPECT_GT(written.videoOffsets.back(), uint64_t(1) << 32);
  EXPECT_EQ(readBack(path), written.movie);

  // ffprobe finds every packet where we put it, on both sides of the hole.
  const std::vector<ProbeFields> videoPackets = probePackets(path, "v:0");
  ASSERT_EQ(videoPackets.size(), kVideoSamples);
  for (uint32_t i = 0; i < kVideoSamples; ++i) {
    EXPECT_EQ(videoPackets[i].integer("pos"), int64_t(written.videoOffsets[i])) << "video packet " << i;
    EXPECT_EQ(videoPackets[i].integer("size"), videoSampleSize(i)) << "video packet " << i;
  }
  const std::vector<ProbeFields> soundPackets = probePackets(path, "a:0");
  ASSERT_EQ(soundPackets.size(), written.soundOffsets.size());
  EXPECT_EQ(soundPackets.back().integer("pos"), int64_t(written.soundOffsets.back()));
  const std::vector<ProbeFields> streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].integer("nb_frames"), kVideoSamples);
  EXPECT_EQ(streams[1].integer("duration_ts"), kVideoSamples * kPacketsPerVideoSample * kPacketFrames);
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// Pictures written first and sound after them are laid out again in chunks of about half a
// second, in the order they play: every sample's bytes read back where the tables now put them,
// the sound's edit starts a chunk, and the movie atom follows the media data.
TEST(MovieWriterTest, InterleavedMovieKeepsEverySamplesBytes) {
  const std::string path = scratchDirectory("MovieWriterTest.InterleavedMovieKeepsEverySamplesBytes") + "/mixed.mov";
  MovieFileWriter writer;
  ASSERT_EQ(writer.create(path), Result::ok);
  constexpr uint32_t kPictures = 60, kSounds = 25;  // 2.4 s at 25 a second; 2.5 s in tenths
  const auto pictureByte = [](uint32_t i) { return uint8_t(1 + i * 7); };
  const auto soundByte = [](uint32_t i) { return uint8_t(200 + i); };
  SampleTableBuilder pictures, sounds;
  uint32_t index = 0;
  ASSERT_EQ(pictures.addDescription(mpeg4VideoDescription(64, 48), index), Result::ok);
  ASSERT_EQ(sounds.addDescription(ima4SoundDescription(1, 44100), index), Result::ok);
  std::vector<std::vector<AddedBlock>> blocks(2);
  for (uint32_t i = 0; i < kPictures; ++i) {
    const std::vector<uint8_t> bytes(100 + 13 * i, pictureByte(i));
    uint64_t offset = 0;
    ASSERT_EQ(writer.appendMediaData(bytes, offset), Result::ok);
    ASSERT_EQ(pictures.add(offset, uint32_t(bytes.size()), 24, 1, i % 12 == 0), Result::ok);
    pictures.endChunk();
    blocks[0].push_back({offset, bytes.size(), 1, 24, 1});
  }
  for (uint32_t i = 0; i < kSounds; ++i) {
    const std::vector<uint8_t> bytes(340, soundByte(i));  // ten packets of 34 bytes
    uint64_t offset = 0;
    ASSERT_EQ(writer.appendMediaData(bytes, offset), Result::ok);
    ASSERT_EQ(sounds.add(offset, 34, 64, 1, true, 10), Result::ok);
    sounds.endChunk();
    blocks[1].push_back({offset, bytes.size(), 10, 640, 1});
  }
  Movie movie{600, 1500, 0, 0, {}};
  Track video;
  video.trackId = 1;
  video.handlerType = fourCC("vide");
  video.mediaTimeScale = 600;
  video.mediaDuration = pictures.mediaDuration();
  video.edits = {{1440, 0, 0x00010000}};
  video.samples = pictures.table();
  Track sound;
  sound.trackId = 2;
  sound.handlerType = fourCC("soun");
  sound.mediaTimeScale = 6400;  // a block lasts a tenth of a second
  sound.mediaDuration = sounds.mediaDuration();
  sound.edits = {{1380, 1280, 0x00010000}};  // played from the third block
  sound.samples = sounds.table();
  movie.tracks = {video, sound};
  ASSERT_EQ(writer.addInterleavedMovie(movie, blocks), Result::ok);
  ASSERT_EQ(writer.close(), Result::ok);

  MovieFile file;
  Movie read;
  ASSERT_EQ(file.open(path, false), Result::ok);
  ASSERT_EQ(readMovie(file, read), Result::ok);
  ASSERT_EQ(read.tracks.size(), 2u);
  const std::vector<uint8_t> fileBytes = readFileBytes(path);
  uint64_t mediaEnd = 0;
  for (size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t == 0 ? "pictures" : "sound");
    const auto index = SampleIndex::build(read.tracks[t].samples);
    ASSERT_TRUE(index.has_value());
    const uint32_t count = t == 0 ? kPictures : kSounds * 10;
    ASSERT_EQ(read.tracks[t].samples.sampleCount, count);
    for (uint32_t i = 0; i < count; ++i) {
      const SampleLocation at = index->location(i);
      ASSERT_LE(at.fileOffset + at.size, fileBytes.size());
      const uint8_t expected = t == 0 ? pictureByte(i) : soundByte(i / 10);
      for (uint32_t b = 0; b < at.size; ++b) ASSERT_EQ(fileBytes[at.fileOffset + b], expected) << "sample " << i;
      mediaEnd = std::max(mediaEnd, at.fileOffset + at.size);
    }
  }
  // Twelve pictures (0.48 s) or five blocks of sound (0.5 s) at most to a chunk; the sound's
  // first chunk ends where its edit begins.
  for (const auto& run : read.tracks[0].samples.sampleToChunk) EXPECT_LE(run.samplesPerChunk, 12u);
  for (const auto& run : read.tracks[1].samples.sampleToChunk) EXPECT_LE(run.samplesPerChunk, 50u);
  EXPECT_EQ(read.tracks[1].samples.sampleToChunk.at(0).samplesPerChunk, 20u);
  // Chunks alternate: the sound's second chunk lies between the pictures' first and second.
  const auto& pictureChunks = read.tracks[0].samples.chunkOffsets;
  const auto& soundChunks = read.tracks[1].samples.chunkOffsets;
  ASSERT_GE(pictureChunks.size(), 5u);
  ASSERT_GE(soundChunks.size(), 5u);
  EXPECT_LT(soundChunks[0], pictureChunks[0]);  // before the edit: it plays first
  EXPECT_GT(soundChunks[1], pictureChunks[0]);
  EXPECT_LT(soundChunks[1], pictureChunks[1]);
  // The media data is as long as before, and the movie atom comes right after it.
  const auto atoms = topLevelAtoms(path);
  ASSERT_EQ(atoms.back().first, "moov");
  EXPECT_EQ(fileBytes.size() - atoms.back().second, mediaEnd);
}

}  // namespace
}  // namespace orva::test
