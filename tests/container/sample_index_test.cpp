// SampleIndex over run-length tables: timing, location, runs and sync look-ups against values
// worked out by hand, against a naive per-sample expansion of the tables, over a constant-size
// track of 86 million samples, and with packet geometry supplied for sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "crafted_movie.h"
#include "heap_usage.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"

namespace orva::test {
namespace {

using namespace platform::container;

// Nine samples: 2 + 2 in chunks 1 and 2 (description 1), chunk 3 empty, 3 + 2 in chunks 4 and 5
// (description 2; chunk 5 could hold 3). Durations 10, 10, 10, 0, 0, 25, 25, 25, 25; offsets +5,
// +5, -3; sync samples 1 and 6 (1-based).
SampleTable handWorkedTable() {
  SampleTable table;
  table.descriptions = {SampleDescription{fourCC("jpeg"), 1, {}}, SampleDescription{fourCC("rle "), 1, {}}};
  table.timeToSample = {{3, 10}, {0, 99}, {2, 0}, {4, 25}, {7, 1}};
  table.compositionOffsets = {{2, 5}, {1, -3}};
  table.sampleToChunk = {{1, 2, 1}, {3, 0, 1}, {4, 3, 2}};
  table.sampleCount = 9;
  table.sampleSizes = {5, 6, 7, 8, 9, 10, 11, 12, 13};
  table.chunkOffsets = {1000, 2000, 3000, 4000, 5000, 6000};
  table.hasSyncTable = true;
  table.syncSamples = {1, 6};
  return table;
}

struct ExpectedSample {
  uint32_t index;
  int64_t decodeTime;
  int64_t duration;
  int32_t compositionOffset;
  uint64_t fileOffset;
  uint32_t size;
  uint32_t chunk;
  uint32_t descriptionIndex;
  bool sync;
  uint32_t previousSync;
};

TEST(SampleIndexTest, HandWorkedTimingLocationAndSync) {
  const auto index = SampleIndex::build(handWorkedTable());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->sampleCount(), 9u);
  EXPECT_EQ(index->totalDuration(), 130);
  const ExpectedSample expected[] = {
      {0, 0, 10, 5, 1000, 5, 0, 1, true, 0},     {1, 10, 10, 5, 1005, 6, 0, 1, false, 0},
      {2, 20, 10, -3, 2000, 7, 1, 1, false, 0},  {3, 30, 0, 0, 2007, 8, 1, 1, false, 0},
      {4, 30, 0, 0, 4000, 9, 3, 2, false, 0},    {5, 30, 25, 0, 4009, 10, 3, 2, true, 5},
      {6, 55, 25, 0, 4019, 11, 3, 2, false, 5},  {7, 80, 25, 0, 5000, 12, 4, 2, false, 5},
      {8, 105, 25, 0, 5012, 13, 4, 2, false, 5},
  };
  // Forwards (the cursors' path), then backwards (their fallback).
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < std::size(expected); ++k) {
      const ExpectedSample& e = expected[pass == 0 ? k : std::size(expected) - 1 - k];
      SCOPED_TRACE(testing::Message() << "sample " << e.index << " pass " << pass);
      const SampleTiming timing = index->timing(e.index);
      EXPECT_EQ(timing.decodeTime, e.decodeTime);
      EXPECT_EQ(timing.duration, e.duration);
      EXPECT_EQ(timing.compositionOffset, e.compositionOffset);
      const SampleLocation location = index->location(e.index);
      EXPECT_EQ(location.fileOffset, e.fileOffset);
      EXPECT_EQ(location.size, e.size);
      EXPECT_EQ(location.chunk, e.chunk);
      EXPECT_EQ(location.descriptionIndex, e.descriptionIndex);
      EXPECT_EQ(index->isSync(e.index), e.sync);
      EXPECT_EQ(index->previousSync(e.index), e.previousSync);
    }
  }
}

TEST(SampleIndexTest, SampleAtDecodeTime) {
  const auto index = SampleIndex::build(handWorkedTable());
  ASSERT_TRUE(index);
  // Zero-length samples 3 and 4 cover no time: 30 belongs to sample 5.
  const std::pair<int64_t, std::optional<uint32_t>> cases[] = {
      {-1, std::nullopt},
      {0, 0u},
      {9, 0u},
      {10, 1u},
      {29, 2u},
      {30, 5u},
      {54, 5u},
      {55, 6u},
      {129, 8u},
      {130, std::nullopt},
      {1000000, std::nullopt},
  };
  for (const auto& [time, sample] : cases) EXPECT_EQ(index->sampleAtDecodeTime(time), sample) << "time " << time;
}

TEST(SampleIndexTest, ContiguousRuns) {
  const auto index = SampleIndex::build(handWorkedTable());
  ASSERT_TRUE(index);
  struct Case {
    uint32_t first, maxSamples;
    uint64_t maxBytes;
    uint32_t count;
    uint64_t offset, bytes;
    uint32_t description;
  };
  const Case cases[] = {
      {0, 0, ~0ull, 2, 1000, 11, 1},                                 // to the end of chunk 1
      {1, 0, ~0ull, 1, 1005, 6, 1},  {4, 0, ~0ull, 3, 4000, 30, 2},  // the whole of chunk 4
      {4, 2, ~0ull, 2, 4000, 19, 2},                                 // cut by the sample limit
      {4, 0, 20, 2, 4000, 19, 2},                                    // cut by the byte limit
      {4, 0, 5, 1, 4000, 9, 2},                                      // one sample even when it is larger than the limit
      {5, 0, ~0ull, 2, 4009, 21, 2}, {7, 0, ~0ull, 2, 5000, 25, 2},  // chunk 5 has room for 3, but the count ends at 9
      {9, 0, ~0ull, 0, 0, 0, 0},                                     // past the last sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " max " << c.maxSamples << "/" << c.maxBytes);
    const SampleRun run = index->contiguousRun(c.first, c.maxSamples, c.maxBytes);
    EXPECT_EQ(run.firstSample, c.first);
    EXPECT_EQ(run.sampleCount, c.count);
    EXPECT_EQ(run.fileOffset, c.offset);
    EXPECT_EQ(run.byteCount, c.bytes);
    EXPECT_EQ(run.descriptionIndex, c.description);
  }
}

TEST(SampleIndexTest, MissingSizesOrTimesFailTheBuild) {
  SampleTable sizesShort = handWorkedTable();
  sizesShort.sampleSizes.pop_back();
  EXPECT_FALSE(SampleIndex::build(sizesShort));
  SampleTable noTimes = handWorkedTable();
  noTimes.timeToSample.clear();
  EXPECT_FALSE(SampleIndex::build(noTimes));
  SampleTable empty;
  const auto index = SampleIndex::build(empty);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->sampleCount(), 0u);
  EXPECT_EQ(index->sampleAtDecodeTime(0), std::nullopt);
  EXPECT_EQ(index->contiguousRun(0, 0, ~0ull).sampleCount, 0u);
}

// The tables expanded naively, one entry per sample: the oracle for the index.
struct NaiveSample {
  int64_t decodeTime = 0;
  int64_t duration = 0;
  int32_t compositionOffset = 0;
  uint64_t fileOffset = 0;
  uint32_t size = 0;
  uint32_t chunk = 0;
  uint32_t descriptionIndex = 0;
  bool sync = false;
};

std::vector<NaiveSample> expandNaively(const SampleTable& table) {
  std::vector<NaiveSample> samples(table.sampleCount);
  size_t i = 0;
  int64_t time = 0;
  for (const auto& run : table.timeToSample) {
    for (uint32_t k = 0; k < run.sampleCount && i < samples.size(); ++k, ++i) {
      samples[i].decodeTime = time;
      samples[i].duration = run.sampleDelta;
      time += run.sampleDelta;
    }
  }
  i = 0;
  for (const auto& run : table.compositionOffsets) {
    for (uint32_t k = 0; k < run.sampleCount && i < samples.size(); ++k, ++i) samples[i].compositionOffset = run.offset;
  }
  i = 0;
  for (size_t entry = 0; entry < table.sampleToChunk.size(); ++entry) {
    const auto& run = table.sampleToChunk[entry];
    const uint32_t end = entry + 1 < table.sampleToChunk.size() ? table.sampleToChunk[entry + 1].firstChunk
                                                                : uint32_t(table.chunkOffsets.size() + 1);
    for (uint32_t chunk = run.firstChunk; chunk < end; ++chunk) {
      uint64_t offset = table.chunkOffsets[chunk - 1];
      for (uint32_t k = 0; k < run.samplesPerChunk && i < samples.size(); ++k, ++i) {
        samples[i].fileOffset = offset;
        samples[i].size = table.sampleSizes[i];
        samples[i].chunk = chunk - 1;
        samples[i].descriptionIndex = run.descriptionIndex;
        offset += samples[i].size;
      }
    }
  }
  for (uint32_t number : table.syncSamples) samples[number - 1].sync = true;
  return samples;
}

SampleTable randomTable(uint32_t seed) {
  std::mt19937 random(seed);
  const auto between = [&random](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  SampleTable table;
  table.descriptions.resize(3);
  table.sampleCount = 200000;
  for (uint32_t n = 0; n < table.sampleCount; ++n) table.sampleSizes.push_back(between(1, 5000));
  for (uint32_t n = 0; n < table.sampleCount;) {
    const uint32_t count = between(1, 300);
    table.timeToSample.push_back({count, between(0, 3) == 0 ? 0 : between(1, 3000)});
    table.compositionOffsets.push_back({between(1, 40), int32_t(between(0, 4000)) - 2000});
    n += count;
  }
  uint32_t chunk = 1;
  uint64_t placed = 0;
  while (placed < table.sampleCount) {
    const uint32_t chunks = between(1, 20);
    const uint32_t perChunk = between(0, 50);
    table.sampleToChunk.push_back({chunk, perChunk, between(1, 3)});
    chunk += chunks;
    placed += uint64_t(chunks) * perChunk;
  }
  uint64_t offset = 48;
  for (uint32_t c = 1; c < chunk; ++c) {
    table.chunkOffsets.push_back(offset);
    offset += 300000;
  }
  table.hasSyncTable = true;
  for (uint32_t n = 1; n <= table.sampleCount; n += between(1, 40)) table.syncSamples.push_back(n);
  return table;
}

void expectSample(const SampleIndex& index, uint32_t i, const NaiveSample& expected, uint32_t expectedPreviousSync) {
  const SampleTiming timing = index.timing(i);
  const SampleLocation location = index.location(i);
  ASSERT_EQ(timing.decodeTime, expected.decodeTime) << "sample " << i;
  ASSERT_EQ(timing.duration, expected.duration) << "sample " << i;
  ASSERT_EQ(timing.compositionOffset, expected.compositionOffset) << "sample " << i;
  ASSERT_EQ(location.fileOffset, expected.fileOffset) << "sample " << i;
  ASSERT_EQ(location.size, expected.size) << "sample " << i;
  ASSERT_EQ(location.chunk, expected.chunk) << "sample " << i;
  ASSERT_EQ(location.descriptionIndex, expected.descriptionIndex) << "sample " << i;
  ASSERT_EQ(index.isSync(i), expected.sync) << "sample " << i;
  ASSERT_EQ(index.previousSync(i), expectedPreviousSync) << "sample " << i;
  if (expected.duration > 0) {
    ASSERT_EQ(index.sampleAtDecodeTime(expected.decodeTime + expected.duration - 1), i);
  }
}

// Sequential look-ups (through the cursors) and random ones (binary searches) both agree with the
// naive expansion, and so with each other.
TEST(SampleIndexTest, RandomAccessAgreesWithSequentialAndWithNaiveExpansion) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const SampleTable table = randomTable(seed);
    const std::vector<NaiveSample> naive = expandNaively(table);
    std::vector<uint32_t> previousSync(naive.size());
    for (uint32_t i = 0, last = 0; i < naive.size(); ++i) previousSync[i] = last = naive[i].sync ? i : last;
    const auto index = SampleIndex::build(table);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->sampleCount(), naive.size());
    ASSERT_EQ(index->totalDuration(), naive.back().decodeTime + naive.back().duration);
    for (uint32_t i = 0; i < naive.size(); ++i) expectSample(*index, i, naive[i], previousSync[i]);
    std::vector<uint32_t> order(naive.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    order.resize(50000);
    for (uint32_t i : order) expectSample(*index, i, naive[i], previousSync[i]);
    // Runs cover every sample exactly once, in order, and stay inside one chunk.
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < naive.size();) {
      const SampleRun run = index->contiguousRun(i, 0, ~0ull);
      ASSERT_GT(run.sampleCount, 0u);
      ASSERT_EQ(run.fileOffset, naive[i].fileOffset);
      ASSERT_EQ(naive[i + run.sampleCount - 1].chunk, naive[i].chunk);
      ASSERT_TRUE(i + run.sampleCount == naive.size() || naive[i + run.sampleCount].chunk != naive[i].chunk);
      bytes += run.byteCount;
      i += run.sampleCount;
    }
    uint64_t expectedBytes = 0;
    for (const NaiveSample& sample : naive) expectedBytes += sample.size;
    EXPECT_EQ(bytes, expectedBytes);
  }
}

// 3 hours of 8 kHz sound, one 2-byte sample per frame, 4 000 frames per chunk: the index holds a
// handful of runs and the chunk offsets, never anything per sample, and walking it allocates
// nothing.
TEST(SampleIndexTest, LargeConstantSizeTrackNeedsNoPerSampleMemory) {
  constexpr uint32_t kSamples = 3 * 3600 * 8000;
  constexpr uint32_t kPerChunk = 4000;
  SampleTable table;
  table.descriptions.resize(1);
  table.timeToSample = {{kSamples, 1}};
  table.sampleToChunk = {{1, kPerChunk, 1}};
  table.constantSampleSize = 2;
  table.sampleCount = kSamples;
  for (uint32_t c = 0; c < kSamples / kPerChunk; ++c) table.chunkOffsets.push_back(36 + uint64_t(c) * 9000);

  const size_t before = heapBytesInUse();
  const auto index = SampleIndex::build(table);
  ASSERT_TRUE(index);
  const size_t built = heapBytesInUse();
  // The chunk offsets (173 kB) and a few runs; one byte per sample would be 86 MB.
  EXPECT_LT(built - before, size_t(1) << 20);

  uint64_t samples = 0;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < kSamples;) {
    const SampleRun run = index->contiguousRun(i, 0, ~0ull);
    ASSERT_EQ(run.sampleCount, kPerChunk);
    ASSERT_EQ(run.fileOffset, 36 + uint64_t(i / kPerChunk) * 9000);
    samples += run.sampleCount;
    bytes += run.byteCount;
    i += run.sampleCount;
  }
  EXPECT_EQ(samples, kSamples);
  EXPECT_EQ(bytes, 2ull * kSamples);
  // Every sample of the first and last ten minutes, one at a time.
  constexpr uint32_t kTenMinutes = 600 * 8000;
  for (uint32_t i : {0u, kSamples - kTenMinutes}) {
    for (uint32_t end = i + kTenMinutes; i < end; ++i) {
      const SampleLocation location = index->location(i);
      ASSERT_EQ(location.fileOffset, 36 + uint64_t(i / kPerChunk) * 9000 + 2 * (i % kPerChunk));
      ASSERT_EQ(index->timing(i).decodeTime, int64_t(i));
    }
  }
  EXPECT_EQ(index->sampleAtDecodeTime(kSamples - 1), kSamples - 1);
  EXPECT_EQ(index->sampleAtDecodeTime(kSamples), std::nullopt);
  EXPECT_EQ(heapBytesInUse(), built);
}

// A version 0 'ima4'-like stereo track as QuickTime writes it: one sample per PCM frame with a
// constant size of 1, while a packet of 64 frames takes 34 bytes per channel. The packet geometry
// comes from the description (parsed elsewhere) through BytesForSamples.
TEST(SampleIndexTest, PacketGeometryGivesTheBytesOfSoundChunks) {
  constexpr uint64_t kFramesPerPacket = 64;
  constexpr uint64_t kBytesPerPacket = 34 * 2;
  const std::vector<uint32_t> framesPerChunk = {4096, 4096, 1024 + 64 * 3};
  uint32_t frames = 0;
  for (uint32_t f : framesPerChunk) frames += f;

  // The media data: every packet filled with its own number, chunks back to back.
  std::vector<uint8_t> media;
  CraftedTrack track;
  track.handlerType = fourCC("soun");
  track.mediaTimeScale = 22050;
  track.mediaDuration = frames;
  SampleTable& samples = track.samples;
  samples.descriptions = {SampleDescription{fourCC("ima4"), 1, {}}};
  samples.timeToSample = {{frames, 1}};
  samples.sampleToChunk = {{1, 4096, 1}, {3, framesPerChunk[2], 1}};
  samples.constantSampleSize = 1;
  samples.sampleCount = frames;
  for (uint32_t f : framesPerChunk) {
    samples.chunkOffsets.push_back(kCraftedMediaDataOffset + media.size());
    for (uint32_t packet = 0; packet < f / kFramesPerPacket; ++packet) {
      media.insert(media.end(), kBytesPerPacket, uint8_t(media.size() / kBytesPerPacket));
    }
  }
  CraftedMovie crafted;
  crafted.tracks = {track};
  const std::vector<uint8_t> file = movieFile(movieAtom(crafted), media);
  Movie movie;
  ASSERT_EQ(readMovie(file, movie), Result::ok);
  ASSERT_EQ(movie.tracks.size(), 1u);

  // A partly covered packet counts whole: its bytes are needed to decode any of its frames.
  const BytesForSamples packets = [&](uint32_t descriptionIndex, uint64_t count) -> uint64_t {
    EXPECT_EQ(descriptionIndex, 1u);
    return (count + kFramesPerPacket - 1) / kFramesPerPacket * kBytesPerPacket;
  };
  const auto index = SampleIndex::build(movie.tracks[0].samples, packets);
  ASSERT_TRUE(index);
  const auto packetAt = [&](uint64_t fileOffset) { return file[fileOffset]; };

  // Whole chunks: their byte counts lead exactly to the next chunk.
  uint64_t bytes = 0;
  for (uint32_t i = 0, chunk = 0; i < frames; ++chunk) {
    const SampleRun run = index->contiguousRun(i, 0, ~0ull);
    EXPECT_EQ(run.sampleCount, framesPerChunk[chunk]);
    EXPECT_EQ(run.fileOffset, samples.chunkOffsets[chunk]);
    EXPECT_EQ(run.byteCount, framesPerChunk[chunk] / kFramesPerPacket * kBytesPerPacket);
    bytes += run.byteCount;
    i += run.sampleCount;
  }
  EXPECT_EQ(bytes, media.size());
  // From the fourth packet of the second chunk, two packets.
  const SampleRun inside = index->contiguousRun(4096 + 3 * 64, 128, ~0ull);
  EXPECT_EQ(packetAt(inside.fileOffset), 64 + 3);
  EXPECT_EQ(inside.byteCount, 2 * kBytesPerPacket);
  EXPECT_EQ(packetAt(inside.fileOffset + inside.byteCount - 1), 64 + 4);
  // A byte limit ends the run at a packet boundary: 1000 bytes hold 14 packets of 68.
  const SampleRun limited = index->contiguousRun(0, 0, 1000);
  EXPECT_EQ(limited.sampleCount, 14 * kFramesPerPacket);
  EXPECT_EQ(limited.byteCount, 14 * kBytesPerPacket);
  // The location of the first frame of a packet is that packet.
  EXPECT_EQ(packetAt(index->location(2 * 4096 + 64 * 5).fileOffset), 128 + 5);
  EXPECT_EQ(index->location(2 * 4096 + 64 * 5).size, kBytesPerPacket);

  // Without the geometry, the tables alone give 1 byte per frame, far less than a chunk holds.
  const auto tablesOnly = SampleIndex::build(movie.tracks[0].samples);
  ASSERT_TRUE(tablesOnly);
  EXPECT_EQ(tablesOnly->contiguousRun(0, 0, ~0ull).byteCount, 4096u);
}

}  // namespace
}  // namespace orva::test
