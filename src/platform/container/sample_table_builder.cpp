#include "platform/container/sample_table_builder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

constexpr uint32_t kLargestCount = std::numeric_limits<uint32_t>::max();

// Makes room for extra more entries (growing geometrically, as push_back would), so that the
// appends that follow cannot throw and a failed add leaves every table as it was.
template <typename Entry>
void makeRoom(std::vector<Entry>& entries, uint64_t extra) {
  if (extra <= entries.capacity() - entries.size()) return;
  if (extra > entries.max_size() - entries.size()) throw std::length_error("sample table");
  const size_t needed = entries.size() + size_t(extra);
  const size_t doubled = entries.capacity() > entries.max_size() / 2 ? entries.max_size() : entries.capacity() * 2;
  entries.reserve(std::max(needed, doubled));
}

}  // namespace

bool descriptionHeaderAgrees(const SampleDescription& description) {
  ByteReader header(description.bytes);
  const uint32_t size = header.u32();
  const FourCC format = header.fourCC();
  header.skip(6);  // reserved
  const uint16_t dataReferenceIndex = header.u16();
  return header.ok() && size == description.bytes.size() && format == description.format &&
         dataReferenceIndex == description.dataReferenceIndex;
}

Result SampleTableBuilder::addDescription(SampleDescription description, uint32_t& index) {
  if (!descriptionHeaderAgrees(description)) return Result::malformed;
  if (table_.descriptions.size() >= kLargestCount) return Result::malformed;
  try {
    table_.descriptions.push_back(std::move(description));
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  }
  index = uint32_t(table_.descriptions.size());
  return Result::ok;
}

Result SampleTableBuilder::add(uint64_t fileOffset, uint32_t size, uint32_t duration, uint32_t descriptionIndex,
                               bool sync, uint32_t count) {
  if (count == 0) return Result::ok;
  if (descriptionIndex == 0 || descriptionIndex > table_.descriptions.size()) return Result::malformed;
  if (count > kLargestCount - table_.sampleCount) return Result::malformed;
  const uint64_t byteCount = uint64_t(size) * count;  // both below 2^32: no wrap
  if (byteCount > std::numeric_limits<uint64_t>::max() - fileOffset) return Result::malformed;

  SampleTable& table = table_;
  const bool continuesChunk = !chunkClosed_ && !table.chunkOffsets.empty() && fileOffset == chunkEnd_ &&
                              descriptionIndex == table.sampleToChunk.back().descriptionIndex;
  const bool continuesDuration = !table.timeToSample.empty() && table.timeToSample.back().sampleDelta == duration;
  const bool firstSamples = table.sampleCount == 0;
  const bool listSizes = sizesListed_ || (firstSamples ? size == 0 : size != table.constantSampleSize);
  const bool listSync = table.hasSyncTable || !sync;

  // Everything that can fail to allocate happens first.
  std::vector<uint32_t> listedSizes;
  std::vector<uint32_t> listedSync;
  try {
    if (!continuesChunk) makeRoom(table.chunkOffsets, 1);
    makeRoom(table.sampleToChunk, 1);
    if (!continuesDuration) makeRoom(table.timeToSample, 1);
    if (listSizes && !sizesListed_) {
      // Every sample so far had the constant size; from now on each one is listed.
      listedSizes.reserve(size_t(table.sampleCount) + count);
      listedSizes.assign(table.sampleCount, table.constantSampleSize);
    } else if (listSizes) {
      makeRoom(table.sampleSizes, count);
    }
    if (listSync && !table.hasSyncTable) {
      // Every sample so far was a sync sample; from now on the table lists them.
      listedSync.reserve(size_t(table.sampleCount));
      for (uint32_t number = 1; number <= table.sampleCount; ++number) listedSync.push_back(number);
    } else if (listSync && sync) {
      makeRoom(table.syncSamples, count);
    }
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  } catch (const std::length_error&) {
    return Result::outOfMemory;
  }

  // From here on nothing allocates.
  const uint32_t firstNumber = table.sampleCount + 1;  // 1-based number of the first new sample
  if (continuesChunk) {
    const uint32_t chunk = uint32_t(table.chunkOffsets.size());
    chunkSamples_ += count;  // at most the sample count: no wrap
    SampleToChunkRun& last = table.sampleToChunk.back();
    if (last.firstChunk == chunk) {
      last.samplesPerChunk = chunkSamples_;
      // The grown chunk may now match the run before it.
      const size_t runs = table.sampleToChunk.size();
      if (runs >= 2 && table.sampleToChunk[runs - 2].samplesPerChunk == chunkSamples_ &&
          table.sampleToChunk[runs - 2].descriptionIndex == descriptionIndex) {
        table.sampleToChunk.pop_back();
      }
    } else {
      // The run went on to this chunk with its old count: the chunk now starts a run of its own.
      table.sampleToChunk.push_back({chunk, chunkSamples_, descriptionIndex});
    }
  } else {
    table.chunkOffsets.push_back(fileOffset);
    const uint32_t chunk = uint32_t(table.chunkOffsets.size());
    chunkSamples_ = count;
    if (table.sampleToChunk.empty() || table.sampleToChunk.back().samplesPerChunk != count ||
        table.sampleToChunk.back().descriptionIndex != descriptionIndex) {
      table.sampleToChunk.push_back({chunk, count, descriptionIndex});
    }
  }
  chunkEnd_ = fileOffset + byteCount;
  chunkClosed_ = false;

  if (continuesDuration) {
    table.timeToSample.back().sampleCount += count;  // at most the sample count: no wrap
  } else {
    table.timeToSample.push_back({count, duration});
  }
  mediaDuration_ += uint64_t(duration) * count;  // below 2^32 samples of below 2^32 each: no wrap

  if (listSizes && !sizesListed_) {
    table.sampleSizes.swap(listedSizes);
    table.constantSampleSize = 0;
    sizesListed_ = true;
  } else if (!listSizes && firstSamples) {
    table.constantSampleSize = size;
  }
  if (sizesListed_) table.sampleSizes.insert(table.sampleSizes.end(), count, size);

  if (listSync && !table.hasSyncTable) {
    table.syncSamples.swap(listedSync);
    table.hasSyncTable = true;
  }
  if (table.hasSyncTable && sync) {
    for (uint32_t i = 0; i < count; ++i) table.syncSamples.push_back(firstNumber + i);
  }

  table.sampleCount += count;
  return Result::ok;
}

}  // namespace orva::platform::container
