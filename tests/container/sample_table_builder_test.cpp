// SampleTableBuilder: the run-length tables it keeps, worked out by hand for each way they merge
// or split; the adds it refuses (leaving the tables as they were); and random muxing sessions of
// two interleaved tracks, whose tables, expanded by SampleIndex, must place and time every sample
// as it was added, and be as short as the merging rules allow.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/container/sample_index.h"
#include "platform/container/sample_table_builder.h"

namespace orva::test {
namespace {

using namespace platform::container;

// A 16-byte description entry of format code: the smallest the reader accepts.
SampleDescription minimalDescription(const char (&code)[5]) {
  SampleDescription description;
  description.format = fourCC(code);
  description.dataReferenceIndex = 1;
  // The size, format and reference index are stated here again, big-endian as in the file.
  // addDescription() refuses an entry whose bytes disagree with the fields above, so a change to
  // one needs the same change to the other.
  description.bytes = {0,
                       0,
                       0,
                       16,  // entry size
                       uint8_t(code[0]),
                       uint8_t(code[1]),
                       uint8_t(code[2]),
                       uint8_t(code[3]),  // format
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,  // reserved
                       0,
                       1};  // data reference index
  return description;
}

// A builder with descriptions 1 ('mp4v') and 2 ('jpeg').
SampleTableBuilder builderWithTwoDescriptions() {
  SampleTableBuilder builder;
  uint32_t index = 0;
  // The gtest ASSERT macros return without a value, so a helper that returns a builder has to use
  // EXPECT. A failure here is reported, but the calling test still runs on.
  EXPECT_EQ(builder.addDescription(minimalDescription("mp4v"), index), Result::ok);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(builder.addDescription(minimalDescription("jpeg"), index), Result::ok);
  EXPECT_EQ(index, 2u);
  return builder;
}

// The arguments of one add() call: count samples of equal size and duration, back to back from
// offset. {1000, 34, 64, 1, true, 10} covers bytes 1000 to 1339, so a following add at 1340 is
// contiguous with it.
struct Add {
  uint64_t offset;
  uint32_t size;
  uint32_t duration;
  uint32_t description;
  bool sync;
  uint32_t count;
  bool endChunkBefore = false;  // endChunk() is called before this add
};

// A list of adds and the exact tables they must leave. A constantSampleSize of 0 means that the
// sizes, if there are samples, are listed in sampleSizes; hasSyncTable false means that every
// sample is a sync sample. Chunk, description and sync sample numbers count from 1.
struct TableCase {
  const char* name;
  std::vector<Add> adds;
  std::vector<TimeToSampleRun> timeToSample;
  std::vector<SampleToChunkRun> sampleToChunk;
  uint32_t constantSampleSize;
  std::vector<uint32_t> sampleSizes;
  std::vector<uint64_t> chunkOffsets;
  bool hasSyncTable;
  std::vector<uint32_t> syncSamples;
};

TEST(SampleTableBuilderTest, TablesMergeAndSplitAsWorkedOut) {
  // In the case of the growing chunk, chunk 1 holds 3 samples. The add at 100 opens chunk 2 with 1
  // sample, which needs a run of its own until the add at 108 brings it to 3 and the two runs
  // become one. Chunk 3 at 500 also starts with 3 and joins them, then the add at 524 makes it 4
  // and it splits off as {3, 4, 1}. In the sync case the last add has a count of 0: it must
  // succeed and change nothing, although it is not a sync add.
  const TableCase cases[] = {
      {"video samples back to back make one chunk",
       {{100, 10, 2002, 1, true, 1}, {110, 20, 2002, 1, false, 1}, {130, 5, 2002, 1, false, 1}},
       {{3, 2002}},
       {{1, 3, 1}},
       0,
       {10, 20, 5},
       {100},
       true,
       {1}},
      {"sound packets: contiguous adds share a chunk, equal chunks share a run",
       {{1000, 34, 64, 1, true, 10},
        {1340, 34, 64, 1, true, 10},
        {5000, 34, 64, 1, true, 20},
        {9000, 34, 64, 1, true, 5}},
       {{45, 64}},
       {{1, 20, 1}, {3, 5, 1}},
       34,
       {},
       {1000, 5000, 9000},
       false,
       {}},
      {"a chunk that grows to match the run before it merges back; one that grows past it splits off",
       {{0, 8, 1, 1, true, 3},
        {100, 8, 1, 1, true, 1},
        {108, 8, 1, 1, true, 2},
        {500, 8, 1, 1, true, 3},
        {524, 8, 1, 1, true, 1}},
       {{10, 1}},
       {{1, 3, 1}, {3, 4, 1}},
       8,
       {},
       {0, 100, 500},
       false,
       {}},
      {"a new description starts a chunk even where the data is contiguous",
       {{0, 10, 5, 1, true, 2}, {20, 10, 5, 2, true, 2}, {40, 10, 5, 2, true, 2}, {60, 10, 5, 1, true, 2}},
       {{8, 5}},
       {{1, 2, 1}, {2, 4, 2}, {3, 2, 1}},
       10,
       {},
       {0, 20, 60},
       false,
       {}},
      {"equal durations merge, others start a run",
       {{0, 4, 2002, 1, true, 2}, {8, 4, 1001, 1, true, 1}, {12, 4, 1001, 1, true, 1}, {16, 4, 2002, 1, true, 1}},
       {{2, 2002}, {2, 1001}, {1, 2002}},
       {{1, 5, 1}},
       4,
       {},
       {0},
       false,
       {}},
      {"sizes are listed once one differs, the earlier constant size repeated",
       {{0, 34, 64, 1, true, 3}, {102, 40, 64, 1, true, 1}, {142, 34, 64, 1, true, 1}},
       {{5, 64}},
       {{1, 5, 1}},
       0,
       {34, 34, 34, 40, 34},
       {0},
       false,
       {}},
      {"a first sample of size 0 cannot be a constant size",
       {{0, 0, 1, 1, true, 2}, {0, 0, 1, 1, true, 1}},
       {{3, 1}},
       {{1, 3, 1}},
       0,
       {0, 0, 0},
       {0},
       false,
       {}},
      {"sync samples are listed once one is not, the earlier ones included",
       {{0, 1, 1, 1, true, 2}, {2, 1, 1, 1, false, 1}, {3, 1, 1, 1, true, 2}, {5, 1, 1, 1, false, 0}},
       {{5, 1}},
       {{1, 5, 1}},
       1,
       {},
       {0},
       true,
       {1, 2, 4, 5}},
      {"a track without samples has empty tables", {}, {}, {}, 0, {}, {}, false, {}},
      {"an ended chunk is not continued, even by contiguous data",
       {{0, 10, 1, 1, true, 2}, {20, 10, 1, 1, true, 2, true}, {40, 10, 1, 1, true, 2}},
       {{6, 1}},
       {{1, 2, 1}, {2, 4, 1}},
       10,
       {},
       {0, 20},
       false,
       {}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTableBuilder builder = builderWithTwoDescriptions();
    uint64_t duration = 0;
    uint32_t count = 0;
    for (const Add& add : c.adds) {
      // Ending a chunk affects only the next add. In the last case the add at 20 opens chunk 2
      // although the data is contiguous, while the add at 40 continues that chunk and brings it to
      // 4 samples.
      if (add.endChunkBefore) builder.endChunk();
      ASSERT_EQ(builder.add(add.offset, add.size, add.duration, add.description, add.sync, add.count), Result::ok);
      // The cast comes before the multiplication so that the product is computed in 64 bits.
      duration += uint64_t(add.duration) * add.count;
      count += add.count;
    }
    const SampleTable& table = builder.table();
    EXPECT_EQ(table.timeToSample, c.timeToSample);
    EXPECT_EQ(table.sampleToChunk, c.sampleToChunk);
    EXPECT_EQ(table.constantSampleSize, c.constantSampleSize);
    EXPECT_EQ(table.sampleSizes, c.sampleSizes);
    EXPECT_EQ(table.chunkOffsets, c.chunkOffsets);
    EXPECT_EQ(table.hasSyncTable, c.hasSyncTable);
    EXPECT_EQ(table.syncSamples, c.syncSamples);
    // add() takes no composition offset, so this table has to stay empty whatever was added.
    EXPECT_TRUE(table.compositionOffsets.empty());
    EXPECT_EQ(table.sampleCount, count);
    EXPECT_EQ(builder.sampleCount(), count);
    EXPECT_EQ(builder.mediaDuration(), duration);
    // Descriptions come from addDescription() alone, so both are present even where the samples
    // use one of them or there are no samples.
    EXPECT_EQ(table.descriptions.size(), 2u);
  }
}

TEST(SampleTableBuilderTest, RefusedAddsLeaveTheTablesAsTheyWere) {
  constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
  struct Case {
    const char* name;
    Add add;
  };
  // The last two cases sit just over their limits. Three samples of 4 bytes from 2^64 - 11 would
  // end at 2^64 + 1, and 5 samples already present plus 2^32 - 5 more would make 2^32. The last
  // case is also not sync and not contiguous, so an add that wrote anything before refusing would
  // show up as a new chunk or a sync table.
  const Case cases[] = {
      {"description index 0", {500, 10, 1, 0, true, 1}},
      {"description not added", {500, 10, 1, 3, true, 1}},
      {"bytes ending past 2^64", {~uint64_t(0) - 10, 4, 1, 1, true, 3}},
      {"sample count past 2^32 - 1", {500, 10, 1, 1, false, kLargest - 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTableBuilder builder = builderWithTwoDescriptions();
    ASSERT_EQ(builder.add(0, 10, 1, 1, true, 5), Result::ok);
    // This has to be a copy: a reference could follow the builder's own table, and the comparison
    // below would then compare the table with itself.
    const SampleTable before = builder.table();
    EXPECT_EQ(builder.add(c.add.offset, c.add.size, c.add.duration, c.add.description, c.add.sync, c.add.count),
              Result::malformed);
    EXPECT_EQ(builder.table(), before);
    EXPECT_EQ(builder.mediaDuration(), 5u);
    // The builder goes on working.
    EXPECT_EQ(builder.add(50, 10, 1, 1, true, 1), Result::ok);
    // Five samples from the first add and one from the add at 50, where those five end; the
    // refused samples must not be counted.
    EXPECT_EQ(builder.sampleCount(), 6u);
  }

  // A description whose bytes do not begin with its own entry header is refused.
  SampleTableBuilder builder;
  uint32_t index = 0;
  SampleDescription lyingSize = minimalDescription("mp4v");
  // Byte 3 is the low byte of the big-endian entry size, so the entry now claims 17 bytes while
  // holding 16.
  lyingSize.bytes[3] = 17;
  SampleDescription otherFormat = minimalDescription("mp4v");
  // Only the field changes here, and likewise for the reference index below; the bytes still say
  // 'mp4v' and 1.
  otherFormat.format = fourCC("avc1");
  SampleDescription otherReference = minimalDescription("mp4v");
  otherReference.dataReferenceIndex = 2;
  SampleDescription tooShort = minimalDescription("mp4v");
  // The size of 8 is true and the format matches, but the entry stops before its data reference
  // index.
  tooShort.bytes = {0, 0, 0, 8, 'm', 'p', '4', 'v'};
  // All four go to the same builder, so a single one wrongly accepted would be found by the check
  // after the loop.
  for (const SampleDescription& bad : {lyingSize, otherFormat, otherReference, tooShort}) {
    EXPECT_EQ(builder.addDescription(bad, index), Result::malformed);
  }
  EXPECT_TRUE(builder.table().descriptions.empty());
}

TEST(SampleTableBuilderTest, BillionsOfFixedSizeSamplesCostOneEntryEach) {
  SampleTableBuilder builder = builderWithTwoDescriptions();
  constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
  ASSERT_EQ(builder.add(36, 1, 1, 1, true, kLargest - 1), Result::ok);
  // The first add covers 2^32 - 2 one-byte samples from offset 36, so this one starts exactly
  // where they end and must join the same chunk. Without the cast the sum would wrap in 32 bits.
  ASSERT_EQ(builder.add(36 + uint64_t(kLargest) - 1, 1, 1, 1, true, 1), Result::ok);
  EXPECT_EQ(builder.add(0, 1, 1, 1, true, 1), Result::malformed) << "a sample past 2^32 - 1";
  const SampleTable& table = builder.table();
  EXPECT_EQ(table.sampleCount, kLargest);
  EXPECT_EQ(builder.mediaDuration(), kLargest);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(table.timeToSample, (std::vector<TimeToSampleRun>{{kLargest, 1}}));
  EXPECT_EQ(table.sampleToChunk, (std::vector<SampleToChunkRun>{{1, kLargest, 1}}));
  EXPECT_EQ(table.constantSampleSize, 1u);
  EXPECT_TRUE(table.sampleSizes.empty());
  EXPECT_FALSE(table.hasSyncTable);
  const auto index = SampleIndex::build(table);
  ASSERT_TRUE(index);
  // This offset lies beyond 32 bits, so it also checks that the index multiplies and adds in 64
  // bits.
  EXPECT_EQ(index->location(kLargest - 1).fileOffset, 36 + uint64_t(kLargest) - 1);
  EXPECT_EQ(index->timing(kLargest - 1).decodeTime, int64_t(kLargest) - 1);
}

// What a test remembers of each sample it adds.
struct AddedSample {
  uint64_t offset;
  uint32_t size;
  // The sum of the durations of all samples added before it to the same track.
  int64_t decodeTime;
  uint32_t duration;
  uint32_t description;
  bool sync;
  bool chunkEnded = false;  // endChunk() was called before it
};

// Checks that the table is as short as the merging rules make it.
void expectMinimalRuns(const SampleTable& table) {
  // Neighbouring runs with equal durations should have been one run. Equal durations further apart
  // are fine, as in {2, 2002}, {2, 1001}, {1, 2002}.
  for (size_t i = 1; i < table.timeToSample.size(); ++i) {
    EXPECT_NE(table.timeToSample[i].sampleDelta, table.timeToSample[i - 1].sampleDelta) << "stts run " << i;
  }
  for (size_t i = 1; i < table.sampleToChunk.size(); ++i) {
    const SampleToChunkRun& run = table.sampleToChunk[i];
    const SampleToChunkRun& before = table.sampleToChunk[i - 1];
    EXPECT_GT(run.firstChunk, before.firstChunk) << "stsc run " << i;
    EXPECT_FALSE(run.samplesPerChunk == before.samplesPerChunk && run.descriptionIndex == before.descriptionIndex)
        << "stsc run " << i;
  }
  if (table.constantSampleSize == 0 && !table.sampleSizes.empty()) {
    // A list that starts with 0 may repeat one size throughout, because a constant size of 0
    // already means that the sizes are listed.
    bool allEqual = table.sampleSizes.front() != 0;
    for (uint32_t size : table.sampleSizes) allEqual = allEqual && size == table.sampleSizes.front();
    EXPECT_FALSE(allEqual) << "a list of one size that could be a constant";
  }
  // Having no sync table already says that every sample is sync, so a table is justified only when
  // at least one sample is left out of it.
  if (table.hasSyncTable) {
    EXPECT_LT(table.syncSamples.size(), table.sampleCount) << "a sync table listing every sample";
  }
}

// Compares the table, expanded by SampleIndex, with the test's own record of what was added. A
// failed ASSERT leaves this helper only, and the calling test continues.
void expectIndexMatches(const SampleTable& table, const std::vector<AddedSample>& added) {
  expectMinimalRuns(table);
  const auto index = SampleIndex::build(table);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->sampleCount(), added.size());
  // Chunks begin exactly where the data stops being contiguous or the description changes.
  uint32_t chunks = 0;
  for (uint32_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    const AddedSample& expected = added[i];
    const SampleLocation location = index->location(i);
    EXPECT_EQ(location.fileOffset, expected.offset);
    EXPECT_EQ(location.size, expected.size);
    EXPECT_EQ(location.descriptionIndex, expected.description);
    // Worked out from the added samples alone, not from the table, so that a wrong chunk in the
    // table cannot confirm itself.
    const bool startsChunk = i == 0 || expected.chunkEnded ||
                             expected.offset != added[i - 1].offset + added[i - 1].size ||
                             expected.description != added[i - 1].description;
    if (startsChunk) ++chunks;
    // The index counts chunks from 0, while chunks is the number begun so far, this sample's
    // included: in the first chunk 0 + 1 equals 1.
    EXPECT_EQ(location.chunk + 1, chunks);
    const SampleTiming timing = index->timing(i);
    EXPECT_EQ(timing.decodeTime, expected.decodeTime);
    EXPECT_EQ(timing.duration, expected.duration);
    EXPECT_EQ(timing.compositionOffset, 0);
    EXPECT_EQ(index->isSync(i), expected.sync);
  }
  // Catches chunks that hold no sample, which the loop cannot see. It also covers a track that
  // received no samples, where both sides are 0.
  EXPECT_EQ(table.chunkOffsets.size(), chunks);
}

// Two tracks written the way a muxer interleaves them into one file: a video track of samples of
// varying sizes and durations, some not sync samples, and a sound track of fixed-size packets
// added many at a time, now and then after ending its chunk; now and then the video track changes
// description, and now and then a gap is left in the file.
TEST(SampleTableBuilderTest, RandomInterleavedTracksIndexAsAdded) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // The standard fixes the output of mt19937 but not that of its distributions, so taking a
    // remainder gives the same session for a seed with any standard library.
    const auto pick = [&random](uint32_t below) { return uint32_t(random() % below); };
    SampleTableBuilder video = builderWithTwoDescriptions();
    SampleTableBuilder sound = builderWithTwoDescriptions();
    std::vector<AddedSample> videoAdded, soundAdded;
    int64_t videoTime = 0, soundTime = 0;
    // Both tracks write at this one position. Data written to one track therefore leaves a gap in
    // the other and forces a new chunk there, while consecutive steps on the same track without a
    // gap stay contiguous.
    uint64_t fileEnd = 36;
    uint32_t videoDescription = 1;
    const uint32_t packetSize = 34 * (1 + pick(2));
    const uint32_t steps = 1 + pick(60);
    for (uint32_t step = 0; step < steps; ++step) {
      if (pick(10) == 0) fileEnd += 1 + pick(100);  // a gap
      const bool toVideo = pick(2) == 0;
      // Several adds in a row to one track, as a muxer writes a chunk.
      for (uint32_t run = 1 + pick(4); run > 0; --run) {
        if (toVideo) {
          // Swaps description 1 for 2 and 2 for 1, which must start a chunk even when the data is
          // contiguous.
          if (pick(15) == 0) videoDescription = 3 - videoDescription;
          const uint32_t size = seed % 5 == 0 ? 500 : 100 + pick(400);  // some tracks of one size
          const uint32_t duration = pick(6) == 0 ? 1001 : 2002;
          const bool sync = seed % 3 == 0 || pick(12) == 0;  // some tracks all sync
          ASSERT_EQ(video.add(fileEnd, size, duration, videoDescription, sync), Result::ok);
          videoAdded.push_back({fileEnd, size, videoTime, duration, videoDescription, sync});
          videoTime += duration;
          fileEnd += size;
        } else {
          const uint32_t count = 1 + pick(50);
          const bool endChunk = pick(5) == 0;  // as a writer that makes one chunk of each block
          if (endChunk) sound.endChunk();
          ASSERT_EQ(sound.add(fileEnd, packetSize, 64, 1, true, count), Result::ok);
          for (uint32_t i = 0; i < count; ++i) {
            // One add is recorded as count separate samples. Only the first carries the
            // ended-chunk mark, since the rest of the block continues the chunk that it opens.
            soundAdded.push_back({fileEnd, packetSize, soundTime, 64, 1, true, endChunk && i == 0});
            soundTime += 64;
            fileEnd += packetSize;
          }
        }
      }
    }
    EXPECT_EQ(int64_t(video.mediaDuration()), videoTime);
    EXPECT_EQ(int64_t(sound.mediaDuration()), soundTime);
    {
      SCOPED_TRACE("video");
      expectIndexMatches(video.table(), videoAdded);
    }
    {
      SCOPED_TRACE("sound");
      expectIndexMatches(sound.table(), soundAdded);
      // With few steps every one may go to video, leaving sound without samples and its constant
      // size at 0.
      EXPECT_EQ(sound.table().constantSampleSize, soundAdded.empty() ? 0u : packetSize);
      // Every packet lasts 64, so however many adds and chunks there were, a single run must hold
      // them all.
      EXPECT_EQ(sound.table().timeToSample.size(), soundAdded.empty() ? 0u : 1u);
    }
  }
}

}  // namespace
}  // namespace orva::test
