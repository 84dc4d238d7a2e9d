#include "platform/container/sample_index.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace orva::platform::container {
namespace {

// Runs of the time-to-sample table, clipped to the sample count, with the sample number and
// decode time at which each begins.
struct TimeRun {
  uint64_t firstSample = 0;
  uint64_t sampleCount = 0;
  int64_t firstTime = 0;
  uint32_t delta = 0;
};

struct OffsetRun {
  uint64_t firstSample = 0;
  uint64_t sampleCount = 0;
  int32_t offset = 0;
};

// Runs of chunks that hold the same number of samples of one description, with the sample number
// at which each begins. Runs that hold no samples are left out.
struct ChunkRun {
  uint64_t firstSample = 0;
  uint32_t firstChunk = 0;  // 0-based
  uint32_t chunkCount = 0;
  uint32_t samplesPerChunk = 0;
  uint32_t descriptionIndex = 0;
};

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint32_t clampToU32(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(value);
}

// The run that holds sample: the last one whose firstSample is at or before it. The cursor
// remembers the last answer, so walking the samples in order costs O(1) per look-up; anything
// else falls back to a binary search. Runs must be non-empty and cover sample.
template <typename Run>
size_t findRun(const std::vector<Run>& runs, uint64_t sample, std::atomic<size_t>& cursor) {
  const size_t hint = cursor.load(std::memory_order_relaxed);
  for (size_t candidate = hint; candidate < runs.size() && candidate < hint + 2; ++candidate) {
    if (runs[candidate].firstSample > sample) break;
    if (candidate + 1 == runs.size() || sample < runs[candidate + 1].firstSample) {
      if (candidate != hint) cursor.store(candidate, std::memory_order_relaxed);
      return candidate;
    }
  }
  const auto after = std::upper_bound(runs.begin(), runs.end(), sample,
                                      [](uint64_t value, const Run& run) { return value < run.firstSample; });
  const size_t found = after == runs.begin() ? 0 : size_t(after - runs.begin()) - 1;
  cursor.store(found, std::memory_order_relaxed);
  return found;
}

}  // namespace

struct SampleIndex::Impl {
  uint32_t sampleCount = 0;
  int64_t totalDuration = 0;
  std::vector<TimeRun> timeRuns;
  std::vector<OffsetRun> offsetRuns;
  std::vector<ChunkRun> chunkRuns;
  std::vector<uint64_t> chunkOffsets;
  uint32_t constantSampleSize = 0;
  std::vector<uint64_t> sizePrefix;  // variable sizes: bytes of samples 0..i-1, sampleCount + 1 entries
  bool allSync = true;
  std::vector<uint32_t> syncSamples;  // 1-based, ascending
  BytesForSamples bytesForSamples;

  mutable std::atomic<size_t> timeCursor{0};
  mutable std::atomic<size_t> offsetCursor{0};
  mutable std::atomic<size_t> chunkCursor{0};

  struct Place {
    const ChunkRun* run = nullptr;
    uint32_t chunk = 0;         // 0-based
    uint64_t indexInChunk = 0;  // samples before this one in its chunk
  };

  Place place(uint64_t sample) const {
    const ChunkRun& run = chunkRuns[findRun(chunkRuns, sample, chunkCursor)];
    const uint64_t local = sample - run.firstSample;
    return {&run, run.firstChunk + uint32_t(local / run.samplesPerChunk), local % run.samplesPerChunk};
  }

  // Bytes of the samples [from, from + count) of the chunk whose first `indexInChunk` samples
  // come before `from`.
  uint64_t bytesOf(const Place& at, uint64_t from, uint64_t count) const {
    if (bytesForSamples) {
      const uint64_t before = bytesForSamples(at.run->descriptionIndex, at.indexInChunk);
      const uint64_t through = bytesForSamples(at.run->descriptionIndex, at.indexInChunk + count);
      return through > before ? through - before : 0;
    }
    if (constantSampleSize != 0) return count * constantSampleSize;
    return sizePrefix[from + count] - sizePrefix[from];
  }

  uint64_t offsetInChunk(const Place& at, uint64_t sample) const {
    if (bytesForSamples) return bytesForSamples(at.run->descriptionIndex, at.indexInChunk);
    if (constantSampleSize != 0) return at.indexInChunk * constantSampleSize;
    return sizePrefix[sample] - sizePrefix[sample - at.indexInChunk];
  }

  bool buildTimes(const SampleTable& table);
  void buildCompositionOffsets(const SampleTable& table);
  bool buildChunks(const SampleTable& table);
  bool buildSizes(const SampleTable& table);
};

bool SampleIndex::Impl::buildTimes(const SampleTable& table) {
  uint64_t covered = 0;
  int64_t time = 0;
  const auto advance = [&time](uint64_t count, uint32_t delta) {
    const uint64_t span = count * delta;  // both below 2^32 each run, so no wrap
    if (span > uint64_t(std::numeric_limits<int64_t>::max() - time)) return false;
    time += int64_t(span);
    return true;
  };
  for (const TimeToSampleRun& entry : table.timeToSample) {
    if (covered >= sampleCount) break;
    const uint64_t count = std::min<uint64_t>(entry.sampleCount, sampleCount - covered);
    if (count == 0) continue;
    timeRuns.push_back({covered, count, time, entry.sampleDelta});
    if (!advance(count, entry.sampleDelta)) return false;
    covered += count;
  }
  if (covered < sampleCount) {
    if (timeRuns.empty()) return false;
    // Tolerated: time-to-sample tables that stop short of the sample count (the size table is the
    // authority on it). The last duration goes on for the remaining samples, as FFmpeg does.
    TimeRun& last = timeRuns.back();
    const uint64_t missing = sampleCount - covered;
    last.sampleCount += missing;
    if (!advance(missing, last.delta)) return false;
  }
  totalDuration = time;
  return true;
}

void SampleIndex::Impl::buildCompositionOffsets(const SampleTable& table) {
  uint64_t covered = 0;
  for (const CompositionOffsetRun& entry : table.compositionOffsets) {
    if (covered >= sampleCount) break;
    const uint64_t count = std::min<uint64_t>(entry.sampleCount, sampleCount - covered);
    if (count == 0) continue;
    offsetRuns.push_back({covered, count, entry.offset});
    covered += count;
  }
  // Samples past the end of a short table have no offset.
}

bool SampleIndex::Impl::buildChunks(const SampleTable& table) {
  const uint64_t chunkCount = table.chunkOffsets.size();
  const uint64_t descriptionCount = table.descriptions.size();
  const auto& entries = table.sampleToChunk;
  uint64_t placed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SampleToChunkRun& entry = entries[i];
    if (entry.firstChunk == 0 || entry.firstChunk > chunkCount) return false;
    if (i > 0 && entry.firstChunk < entries[i - 1].firstChunk) return false;
    if (entry.descriptionIndex == 0 || entry.descriptionIndex > descriptionCount) return false;
    // Tolerated: an entry whose first chunk repeats the previous one's; the earlier entry then
    // covers no chunks.
    const uint64_t end =
        i + 1 < entries.size() ? std::min<uint64_t>(entries[i + 1].firstChunk, chunkCount + 1) : chunkCount + 1;
    const uint64_t chunks = end > entry.firstChunk ? end - entry.firstChunk : 0;
    if (chunks == 0 || entry.samplesPerChunk == 0 || placed >= sampleCount) continue;
    chunkRuns.push_back(
        {placed, entry.firstChunk - 1, uint32_t(chunks), entry.samplesPerChunk, entry.descriptionIndex});
    // Chunks add up to at most 2^32 and each holds fewer than 2^32 samples: no wrap.
    placed += chunks * entry.samplesPerChunk;
  }
  // Chunk offsets beyond the last chunk needed are ignored: real files list chunks that hold
  // nothing, some with offsets far past the end of the file.
  if (placed < sampleCount) return false;
  chunkOffsets = table.chunkOffsets;
  return true;
}

bool SampleIndex::Impl::buildSizes(const SampleTable& table) {
  constantSampleSize = table.constantSampleSize;
  if (constantSampleSize != 0) return true;
  if (table.sampleSizes.size() != sampleCount) return false;
  sizePrefix.reserve(size_t(sampleCount) + 1);
  uint64_t total = 0;
  sizePrefix.push_back(0);
  for (uint32_t size : table.sampleSizes) {
    total += size;  // fewer than 2^32 sizes below 2^32 each: no wrap
    sizePrefix.push_back(total);
  }
  return true;
}

std::optional<SampleIndex> SampleIndex::build(const SampleTable& table, BytesForSamples bytesForSamples) {
  auto impl = std::make_shared<Impl>();
  impl->sampleCount = table.sampleCount;
  impl->bytesForSamples = std::move(bytesForSamples);
  if (!impl->buildTimes(table) || !impl->buildChunks(table) || !impl->buildSizes(table)) {
    return std::nullopt;
  }
  impl->buildCompositionOffsets(table);
  impl->allSync = !table.hasSyncTable;
  impl->syncSamples = table.syncSamples;
  SampleIndex index;
  index.impl_ = std::move(impl);
  return index;
}

uint32_t SampleIndex::sampleCount() const { return impl_->sampleCount; }

int64_t SampleIndex::totalDuration() const { return impl_->totalDuration; }

SampleTiming SampleIndex::timing(uint32_t index) const {
  const Impl& impl = *impl_;
  SampleTiming timing;
  if (index >= impl.sampleCount) return timing;
  const TimeRun& run = impl.timeRuns[findRun(impl.timeRuns, index, impl.timeCursor)];
  timing.decodeTime = run.firstTime + int64_t((index - run.firstSample) * run.delta);
  timing.duration = run.delta;
  if (!impl.offsetRuns.empty()) {
    const OffsetRun& offsets = impl.offsetRuns[findRun(impl.offsetRuns, index, impl.offsetCursor)];
    if (index >= offsets.firstSample && index - offsets.firstSample < offsets.sampleCount) {
      timing.compositionOffset = offsets.offset;
    }
  }
  return timing;
}

SampleLocation SampleIndex::location(uint32_t index) const {
  const Impl& impl = *impl_;
  SampleLocation location;
  if (index >= impl.sampleCount) return location;
  const Impl::Place at = impl.place(index);
  location.chunk = at.chunk;
  location.descriptionIndex = at.run->descriptionIndex;
  location.indexInChunk = uint32_t(at.indexInChunk);
  location.fileOffset = saturatingAdd(impl.chunkOffsets[at.chunk], impl.offsetInChunk(at, index));
  location.size = clampToU32(impl.bytesOf(at, index, 1));
  return location;
}

bool SampleIndex::isSync(uint32_t index) const {
  const Impl& impl = *impl_;
  return impl.allSync || std::binary_search(impl.syncSamples.begin(), impl.syncSamples.end(), index + uint64_t(1));
}

uint32_t SampleIndex::previousSync(uint32_t index) const {
  const Impl& impl = *impl_;
  if (impl.allSync) return index;
  const auto after = std::upper_bound(impl.syncSamples.begin(), impl.syncSamples.end(), index + uint64_t(1));
  return after == impl.syncSamples.begin() ? 0 : *(after - 1) - 1;
}

std::optional<uint32_t> SampleIndex::sampleAtDecodeTime(int64_t mediaTime) const {
  const Impl& impl = *impl_;
  if (mediaTime < 0 || mediaTime >= impl.totalDuration) return std::nullopt;
  // The last run that begins at or before mediaTime; runs of zero-length samples begin where the
  // next run does, so they are passed over.
  const auto after = std::upper_bound(impl.timeRuns.begin(), impl.timeRuns.end(), mediaTime,
                                      [](int64_t value, const TimeRun& run) { return value < run.firstTime; });
  if (after == impl.timeRuns.begin()) return std::nullopt;
  const TimeRun& run = *(after - 1);
  if (run.delta == 0) return std::nullopt;
  const uint64_t within = uint64_t(mediaTime - run.firstTime) / run.delta;
  if (within >= run.sampleCount) return std::nullopt;
  return uint32_t(run.firstSample + within);
}

SampleRun SampleIndex::contiguousRun(uint32_t first, uint32_t maxSamples, uint64_t maxBytes) const {
  const Impl& impl = *impl_;
  SampleRun run;
  run.firstSample = first;
  if (first >= impl.sampleCount) return run;
  const Impl::Place at = impl.place(first);
  // The last chunk that holds samples may be listed with room for more than the count says.
  uint64_t count = std::min<uint64_t>(at.run->samplesPerChunk - at.indexInChunk, impl.sampleCount - first);
  if (maxSamples != 0) count = std::min<uint64_t>(count, maxSamples);
  if (impl.bytesOf(at, first, count) > maxBytes) {
    // The largest count whose bytes fit, and one sample at least. Bytes never shrink as the count
    // grows, so a binary search finds it.
    uint64_t fits = 1;
    uint64_t tooMany = count;
    while (tooMany - fits > 1) {
      const uint64_t middle = fits + (tooMany - fits) / 2;
      (impl.bytesOf(at, first, middle) <= maxBytes ? fits : tooMany) = middle;
    }
    count = fits;
  }
  run.sampleCount = uint32_t(count);
  run.descriptionIndex = at.run->descriptionIndex;
  run.fileOffset = saturatingAdd(impl.chunkOffsets[at.chunk], impl.offsetInChunk(at, first));
  run.byteCount = impl.bytesOf(at, first, count);
  return run;
}

uint32_t SampleIndex::samplesWithin(uint64_t fileSize) const {
  uint32_t sample = 0;
  while (sample < impl_->sampleCount) {
    const SampleRun run = contiguousRun(sample, 0, UINT64_MAX);
    if (run.sampleCount == 0) break;
    if (run.fileOffset > fileSize) return sample;
    const uint64_t room = fileSize - run.fileOffset;
    if (run.byteCount > room) {
      // Samples of a run lie back to back: those that fit are a prefix of it.
      const SampleRun fits = contiguousRun(sample, 0, room);
      return fits.byteCount <= room ? sample + fits.sampleCount : sample;
    }
    sample += run.sampleCount;
  }
  return sample;
}

}  // namespace orva::platform::container
