// Movie fragments, crafted: a movie atom with an empty track and its 'trex', then fragment atoms
// ('moof' with 'mfhd', 'traf' of 'tfhd', 'tfdt', 'trun', then an 'mdat' of the samples). One row
// per layout or fault: what the track's tables become, or that a broken fragment ends the
// fragments and leaves the movie as the fragments before it made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "atom_builder.h"
#include "crafted_movie.h"
#include "heap_usage.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using namespace platform::container;

constexpr uint32_t kNonSync = 0x00010000;  // sample flags: sample_is_non_sync_sample

struct FragmentSample {
  uint32_t duration = 20;
  uint32_t size = 10;
  uint32_t flags = 0;
  int32_t compositionOffset = 0;
};

struct Fragment {
  uint32_t trackId = 1;
  uint32_t descriptionIndex = 0;        // 0: none in 'tfhd', the 'trex' default (1) holds
  std::optional<uint64_t> decodeTime;   // a 'tfdt' when given
  std::vector<FragmentSample> samples;  // listed one by one in the 'trun'
  std::optional<uint32_t> statedCount;  // a 'trun' count other than the samples'
  int64_t dataOffsetShift = 0;          // added to the offset of the samples' bytes
  bool defaultsOnly = false;            // a 'trun' without per-sample fields: 'tfhd' defaults
  bool explicitBase = false;            // a 'tfhd' base data offset: the file offset of the 'mdat' data
  bool implicitBase = false;            // neither a base nor default-base-is-moof in the 'tfhd'
  std::vector<Fragment> laterTrafs;     // further 'traf's in the same 'moof', their samples after these
};

// A 'moof' of one 'traf' for f and for each of its laterTrafs, and the 'mdat' after it, which
// holds their samples in that order; the 'moof' begins at moofPosition in the file. A run's data
// offset counts from the 'moof' (tfhd flag default-base-is-moof), from the start of the 'mdat'
// data when the 'tfhd' states it as its base, or without either from the 'moof' in the first
// 'traf' and from where the data of the 'traf' before ends in a later one; each sample's bytes
// are its number in the file (from 1), repeated.
std::vector<uint8_t> fragmentAtoms(const Fragment& f, uint32_t firstSampleNumber, uint64_t moofPosition) {
  std::vector<const Fragment*> trafs = {&f};
  for (const Fragment& later : f.laterTrafs) trafs.push_back(&later);
  // A run of defaults: as many samples as it states, up to 64.
  const auto samplesIn = [](const Fragment& t) {
    return t.defaultsOnly ? std::min<size_t>(t.statedCount.value_or(1), 64) : t.samples.size();
  };
  const auto bytesIn = [&](const Fragment& t) {
    size_t bytes = 0;
    for (size_t i = 0; i < samplesIn(t); ++i) bytes += (t.defaultsOnly ? t.samples.front() : t.samples[i]).size;
    return bytes;
  };
  const auto build = [&](uint64_t moofSize) {
    AtomBuilder b;
    b.begin("moof");
    b.begin("mfhd").fullHeader(0, 0).u32(1).end();  // sequence number
    uint64_t before = 0;                            // bytes of the samples of the runs before this one
    for (const Fragment* t : trafs) {
      b.begin("traf");
      const uint32_t baseFlags = t->explicitBase ? 0x01 : t->implicitBase ? 0 : 0x020000;
      const uint32_t tfhdFlags = baseFlags | (t->descriptionIndex ? 0x02 : 0) | (t->defaultsOnly ? 0x38 : 0);
      b.begin("tfhd").fullHeader(0, tfhdFlags).u32(t->trackId);  // base as flagged, track id
      const uint64_t dataStart = moofPosition + moofSize + 8;    // of the 'mdat' data in the file
      if (t->explicitBase) b.u64(dataStart);                     // base data offset
      if (t->descriptionIndex) b.u32(t->descriptionIndex);       // sample description index
      if (t->defaultsOnly) {
        const FragmentSample& s = t->samples.front();
        b.u32(s.duration).u32(s.size).u32(s.flags);  // default duration, size, flags
      }
      b.end();
      if (t->decodeTime) b.begin("tfdt").fullHeader(1, 0).u64(*t->decodeTime).end();  // base media decode time
      // data offset, then duration, size, flags and composition offset of each sample
      const bool afterTheTrafBefore = t->implicitBase && t != trafs.front();
      const int64_t dataOffset = int64_t(t->explicitBase      ? before
                                         : afterTheTrafBefore ? 0
                                                              : moofSize + 8 + before) +
                                 t->dataOffsetShift;
      b.begin("trun").fullHeader(1, t->defaultsOnly ? 0x001 : 0xF01);
      b.u32(t->statedCount.value_or(uint32_t(t->samples.size()))).s32(int32_t(dataOffset));
      if (!t->defaultsOnly)
        for (const FragmentSample& s : t->samples) b.u32(s.duration).u32(s.size).u32(s.flags).s32(s.compositionOffset);
      b.end().end();
      before += bytesIn(*t);
    }
    b.end();
    return b.build();
  };
  const size_t moofSize = build(0).size();
  std::vector<uint8_t> bytes = build(moofSize);
  AtomBuilder data;
  data.begin("mdat");
  uint32_t number = firstSampleNumber;
  for (const Fragment* t : trafs)
    for (size_t i = 0; i < samplesIn(*t); ++i) {
      const FragmentSample& s = t->defaultsOnly ? t->samples.front() : t->samples[i];
      data.bytes(std::vector<uint8_t>(s.size, uint8_t(number++)));
    }
  data.end();
  bytes.insert(bytes.end(), data.build().begin(), data.build().end());
  return bytes;
}

// An empty video track of two descriptions (with edits when given), its 'trex' (description 1,
// duration 20, size 10, flags 0), then the fragments.
std::vector<uint8_t> fragmentedFile(const std::vector<Fragment>& fragments, const std::vector<Edit>& edits = {}) {
  CraftedMovie movie;
  CraftedTrack track;
  track.edits = edits;
  track.width = 16 << 16;
  track.height = 16 << 16;
  track.samples.descriptions = {SampleDescription{fourCC("raw "), 1, {}}, SampleDescription{fourCC("raw "), 1, {}}};
  movie.tracks.push_back(track);
  AtomBuilder extends;
  extends.begin("mvex")
      .begin("trex")
      .fullHeader(0, 0)
      .u32(1)   // track id
      .u32(1)   // default sample description index
      .u32(20)  // default sample duration
      .u32(10)  // default sample size
      .u32(0)   // default sample flags
      .end()
      .end();
  movie.extraAtoms = extends.build();
  std::vector<uint8_t> file = movieFile(movieAtom(movie));
  uint32_t number = 1;
  for (const Fragment& f : fragments) {
    const std::vector<uint8_t> atoms = fragmentAtoms(f, number, file.size());
    file.insert(file.end(), atoms.begin(), atoms.end());
    number += f.defaultsOnly ? f.statedCount.value_or(1) : uint32_t(f.samples.size());
    for (const Fragment& later : f.laterTrafs) number += uint32_t(later.samples.size());
  }
  return file;
}

Fragment keyThenDeltas(uint32_t count, uint32_t size = 10) {
  Fragment f;
  for (uint32_t i = 0; i < count; ++i) f.samples.push_back({20, size, i == 0 ? 0 : kNonSync, 0});
  return f;
}

struct FragmentCase {
  std::string name;
  std::function<std::vector<uint8_t>()> file;
  // What the track's tables hold afterwards.
  uint32_t samples;
  std::vector<TimeToSampleRun> timeToSample;
  std::vector<uint32_t> syncSamples;  // empty with hasSyncTable false: all sync
  uint32_t constantSize;              // 0: sizes listed
  std::function<void(const Track&)> check = {};
};

enum class Base { stated, moof, none };

// A fragment of three samples and two more of 7 bytes in a second 'traf' whose base is as given
// (the first 'traf' has none stated either when the second has none), then a fragment of one.
FragmentCase severalTrafs(const char* name, Base later) {
  return {name,
          [later] {
            Fragment first = keyThenDeltas(3);
            first.implicitBase = later == Base::none;
            Fragment second = keyThenDeltas(2, 7);
            second.explicitBase = later == Base::stated;
            second.implicitBase = later == Base::none;
            first.laterTrafs = {second};
            return fragmentedFile({first, keyThenDeltas(1)});
          },
          6,
          {{6, 20}},
          {1, 4, 6},
          0,
          [](const Track& track) {
            EXPECT_EQ(track.samples.chunkOffsets.size(), 3u);
            EXPECT_EQ(track.samples.sampleSizes, (std::vector<uint32_t>{10, 10, 10, 7, 7, 10}));
          }};
}

const std::vector<FragmentCase>& fragmentCases() {
  static const std::vector<FragmentCase> cases = {
      {"TwoFragments",
       [] {
         return fragmentedFile({keyThenDeltas(3), keyThenDeltas(2)});
       },
       5,
       {{5, 20}},
       {1, 4},
       10,
       [](const Track& track) {
         EXPECT_EQ(track.samples.chunkOffsets.size(), 2u);
         EXPECT_EQ(track.mediaDuration, 100u);
       }},
      {"SizesThatVaryAreListed",
       [] {
         Fragment f = keyThenDeltas(3);
         f.samples[1].size = 7;
         return fragmentedFile({f});
       },
       3,
       {{3, 20}},
       {1},
       0,
       [](const Track& track) {
         EXPECT_EQ(track.samples.sampleSizes, (std::vector<uint32_t>{10, 7, 10}));
       }},
      {"CompositionOffsets",
       [] {
         Fragment f = keyThenDeltas(3);
         f.samples[1].compositionOffset = 40;
         f.samples[2].compositionOffset = -20;
         return fragmentedFile({keyThenDeltas(2), f});
       },
       5,
       {{5, 20}},
       {1, 3},
       10,
       [](const Track& track) {
         EXPECT_EQ(track.samples.compositionOffsets, (std::vector<CompositionOffsetRun>{{3, 0}, {1, 40}, {1, -20}}));
       }},
      {"DecodeTimeAfterAGapLengthensTheLastSample",
       [] {
         Fragment later = keyThenDeltas(2);
         later.decodeTime = 100;  // the first fragment ends at 40
         return fragmentedFile({keyThenDeltas(2), later});
       },
       4,
       {{1, 20}, {1, 80}, {2, 20}},
       {1, 3},
       10},
      // As ffmpeg 5.1 writes with frag_every_frame: sound samples of duration 0, each made as
      // long as the next fragment's tfdt says, and the last tfdt repeated.
      {"ZeroDurationsAndARepeatedDecodeTime",
       [] {
         std::vector<Fragment> fragments;
         for (const uint64_t time : {0, 20, 40, 40}) {
           Fragment f;
           f.decodeTime = time;
           f.samples = {{time == 40 && fragments.size() == 3 ? 10u : 0u, 10, 0, 0}};
           fragments.push_back(f);
         }
         return fragmentedFile(fragments);
       },
       4,
       {{3, 20}, {1, 10}},
       {},
       10},
      {"DescriptionIndexFromTheFragmentHeader",
       [] {
         Fragment second = keyThenDeltas(2);
         second.descriptionIndex = 2;
         return fragmentedFile({keyThenDeltas(2), second});
       },
       4,
       {{4, 20}},
       {1, 3},
       10,
       [](const Track& track) {
         EXPECT_EQ(track.samples.sampleToChunk, (std::vector<SampleToChunkRun>{{1, 2, 1}, {2, 2, 2}}));
       }},
      {"RunOfDefaultsOnly",
       [] {
         Fragment f;
         f.defaultsOnly = true;
         f.samples = {{20, 10, 0, 0}};
         f.statedCount = 6;
         return fragmentedFile({keyThenDeltas(2), f});
       },
       8,
       {{8, 20}},
       {1, 3, 4, 5, 6, 7, 8},
       10},
      // Several runs in one fragment, one 'traf' each, the second with its base stated, at the
      // 'moof', or not stated at all (it then counts from where the data of the one before ends).
      severalTrafs("SeveralTrafsInOneFragment", Base::stated),
      severalTrafs("LaterTrafBasedAtTheMoof", Base::moof),
      severalTrafs("LaterTrafBasedWhereTheOneBeforeEnds", Base::none),
      {"BaseOffsetStatedWithADataOffsetFromIt",
       [] {
         Fragment f = keyThenDeltas(3);
         f.explicitBase = true;
         return fragmentedFile({keyThenDeltas(2), f});
       },
       5,
       {{5, 20}},
       {1, 3},
       10},
      // Faults: the fragment is left out, and those after it; the ones before stay.
      {"CountLargerThanTheRun",
       [] {
         Fragment bad = keyThenDeltas(2);
         bad.statedCount = 1000;
         return fragmentedFile({keyThenDeltas(3), bad});
       },
       3,
       {{3, 20}},
       {1},
       10},
      {"CountOfDefaultsBeyondTheFile",
       [] {
         Fragment bad;
         bad.defaultsOnly = true;
         bad.samples = {{1, 1, 0, 0}};
         bad.statedCount = 0xFFFFFFFF;
         return fragmentedFile({keyThenDeltas(3), bad, keyThenDeltas(2)});
       },
       3,
       {{3, 20}},
       {1},
       10},
      {"SamplesPastTheEndOfTheFile",
       [] {
         Fragment cut = keyThenDeltas(2);
         cut.dataOffsetShift = 1000;
         return fragmentedFile({keyThenDeltas(3), cut});
       },
       3,
       {{3, 20}},
       {1},
       10},
      {"DataOffsetBeforeTheFile",
       [] {
         Fragment bad = keyThenDeltas(2);
         bad.dataOffsetShift = -100000;
         return fragmentedFile({bad});
       },
       0,
       {},
       {},
       0},
      {"UnknownTrack",
       [] {
         Fragment bad = keyThenDeltas(2);
         bad.trackId = 9;
         return fragmentedFile({bad});
       },
       0,
       {},
       {},
       0},
      {"ZeroDurationEditRunsToTheEndOfTheFragments",
       [] {
         return fragmentedFile({keyThenDeltas(2), keyThenDeltas(1)}, {{0, 0, 0x00010000}});
       },
       3,
       {{3, 20}},
       {1, 3},
       10,
       [](const Track& track) {
         ASSERT_EQ(track.edits.size(), 1u);
         EXPECT_EQ(track.edits[0].segmentDuration, 60) << "3 samples of 20 units, both time scales 600";
       }},
      {"DescriptionIndexBeyondTheDescriptions",
       [] {
         Fragment bad = keyThenDeltas(2);
         bad.descriptionIndex = 3;
         return fragmentedFile({keyThenDeltas(1), bad});
       },
       1,
       {{1, 20}},
       {},
       10},
  };
  return cases;
}

class FragmentsTest : public testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentsTest, SamplesJoinTheTrack) {
  const FragmentCase& row = GetParam();
  const std::vector<uint8_t> file = row.file();
  const std::vector<uint8_t> exact(file.begin(), file.end());  // exact size: over-reads show
  Movie movie;
  ASSERT_EQ(readMovie(std::span<const uint8_t>(exact), movie), Result::ok);
  ASSERT_EQ(movie.tracks.size(), 1u);
  const Track& track = movie.tracks[0];
  const SampleTable& table = track.samples;
  EXPECT_EQ(table.sampleCount, row.samples);
  EXPECT_EQ(table.timeToSample, row.timeToSample);
  EXPECT_EQ(table.hasSyncTable, !row.syncSamples.empty());
  EXPECT_EQ(table.syncSamples, row.syncSamples);
  EXPECT_EQ(table.constantSampleSize, row.constantSize);
  if (row.check) row.check(track);
  if (row.samples == 0) return;
  // The index places every sample on its own bytes, which hold its number.
  const auto index = SampleIndex::build(table);
  ASSERT_TRUE(index.has_value());
  for (uint32_t i = 0; i < row.samples; ++i) {
    const SampleLocation location = index->location(i);
    ASSERT_LT(location.fileOffset, exact.size());
    EXPECT_EQ(exact[location.fileOffset], i + 1) << "sample " << i;
    EXPECT_EQ(exact[location.fileOffset + location.size - 1], i + 1) << "sample " << i;
  }
  // The movie lasts as long as the samples (its header said 0).
  EXPECT_EQ(movie.duration, track.mediaDuration * movie.timeScale / track.mediaTimeScale);
}

INSTANTIATE_TEST_SUITE_P(Cases, FragmentsTest, testing::ValuesIn(fragmentCases()),
                         [](const testing::TestParamInfo<FragmentCase>& info) { return info.param.name; });

// The bytes of a file may be a hole (a sparse file, a damaged disk): what joining fragments to
// their tracks costs is bounded by the bytes of the tables that describe the samples, however
// many samples a run of defaults counts and however large the file. Each row would list one
// entry per sample of a 20-byte run of 2^24 defaults, in a 64 MiB file that is mostly a hole.
TEST(FragmentMemory, ListedEntriesCostWhatTheirTablesHold) {
  static constexpr uint32_t kManySamples = (1u << 24) - 16;
  const auto defaultsRun = [](uint32_t size, uint32_t flags) {
    Fragment f;
    f.defaultsOnly = true;
    f.samples = {{20, size, flags, 0}};
    f.statedCount = kManySamples;
    return f;
  };
  struct Case {
    const char* name;
    std::vector<Fragment> fragments;
  };
  const Case cases[] = {
      // Samples of 0 bytes: no constant size, so every size is listed.
      {"sizes of zero", {defaultsRun(0, 0)}},
      // After a fragment with a non-sync sample every sync sample is listed by number.
      {"sync samples after a sync table", {keyThenDeltas(2, 1), defaultsRun(1, 0)}},
      // A size that differs lists the sizes of every sample before it.
      {"sizes that stop being constant", {defaultsRun(1, 0), keyThenDeltas(1, 7)}},
  };
  const std::string dir = scratchDirectory("FragmentMemory.ListedEntriesCostWhatTheirTablesHold");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        writeFileBytes(dir, "sparse" + std::to_string(row++) + ".mov", fragmentedFile(c.fragments));
    std::filesystem::resize_file(path, uint64_t(64) << 20);
    MovieFile file;
    ASSERT_EQ(file.open(path, false), Result::ok);
    const size_t before = heapBytesInUse();
    Movie movie;
    ASSERT_EQ(readMovie(file, movie), Result::ok);
    // One entry per sample would be 64 MiB.
    EXPECT_LT(heapBytesInUse() - before, size_t(1) << 20);
    std::filesystem::remove(path);
  }
}

// Writes each case to the folder named by ORVA_WRITE_CRAFTED_CASES, as fuzzing seeds.
TEST(FragmentSeeds, WrittenWhenAsked) {
  const char* folder = std::getenv("ORVA_WRITE_CRAFTED_CASES");
  if (folder == nullptr) GTEST_SKIP() << "ORVA_WRITE_CRAFTED_CASES is not set";
  std::filesystem::create_directories(folder);
  for (const FragmentCase& row : fragmentCases()) {
    const std::vector<uint8_t> file = row.file();
    std::ofstream out(std::filesystem::path(folder) / ("crafted_fragments_" + row.name + ".mov"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_TRUE(out.good());
  }
}

}  // namespace
}  // namespace orva::test
