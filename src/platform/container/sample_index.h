// Look-ups over one track's sample tables: which sample covers a media time, where a sample's
// bytes are, which samples share a chunk and a description, sync samples and composition times.
// Built once per track from its run-length tables; it allocates in proportion to the number of
// table entries, never to the number of samples of a constant-size track. Sequential look-ups
// are amortised O(1) through cursors kept inside; random ones are O(log entries).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/container/movie_model.h"

namespace orva::platform::container {

struct SampleTiming {
  int64_t decodeTime = 0;         // media time units
  int64_t duration = 0;           // media time units
  int32_t compositionOffset = 0;  // presentation time = decodeTime + compositionOffset
};

struct SampleLocation {
  uint64_t fileOffset = 0;
  uint32_t size = 0;
  uint32_t chunk = 0;             // 0-based chunk index
  uint32_t descriptionIndex = 0;  // 1-based
  uint32_t indexInChunk = 0;      // samples before this one in its chunk
};

// A run of samples that lie back to back in one chunk with one description.
struct SampleRun {
  uint32_t firstSample = 0;  // 0-based
  uint32_t sampleCount = 0;
  uint64_t fileOffset = 0;
  uint64_t byteCount = 0;
  uint32_t descriptionIndex = 0;  // 1-based
};

// The bytes that the first `samples` samples of a chunk of description descriptionIndex (1-based)
// occupy; it must be 0 for 0 samples and never decrease as samples grows. Sound whose sample
// table counts one sample per PCM frame with a constant size of 1 (QuickTime's own files, and
// compressed sound such as 'ima4' whose frames come in packets) states its real bytes only in its
// sample description: the caller that parses the description supplies this function. For packets
// of frames, a partly covered packet counts whole (its bytes are needed to decode any of its
// frames), for example ceil(samples / 64) * 34 * channels for a version 0 'ima4' description.
using BytesForSamples = std::function<uint64_t(uint32_t descriptionIndex, uint64_t samples)>;

class SampleIndex {
 public:
  // Fails (returns nothing) when the tables contradict themselves beyond repair: a chunk or
  // description index out of range, more samples than the tables can place, sizes missing, or
  // samples but no time-to-sample table. With bytesForSamples, chunk-internal offsets and byte
  // counts of every sample and run come from it instead of from the sample size table.
  static std::optional<SampleIndex> build(const SampleTable& table, BytesForSamples bytesForSamples = {});

  uint32_t sampleCount() const;
  // index is 0-based, below sampleCount().
  SampleTiming timing(uint32_t index) const;
  // With a BytesForSamples function, size is the growth of its value from the samples before
  // index in the chunk to those up to and including it: for packetised sound, a single frame is
  // not addressable and callers read runs that start at packet boundaries.
  SampleLocation location(uint32_t index) const;
  bool isSync(uint32_t index) const;
  // The last sync sample at or before index (sample 0 counts as one when the table lists none).
  uint32_t previousSync(uint32_t index) const;
  // The sample whose decode interval covers mediaTime; nothing when mediaTime is negative or at
  // or past the end of the last sample.
  std::optional<uint32_t> sampleAtDecodeTime(int64_t mediaTime) const;
  // From sample first, the longest run of samples in the same chunk with the same description,
  // at most maxSamples (0: no limit) and at most maxBytes bytes (at least one sample). A run of
  // no samples when first is not below sampleCount().
  SampleRun contiguousRun(uint32_t first, uint32_t maxSamples, uint64_t maxBytes) const;
  // How many samples, from the first in decode order, have all their bytes within a file of
  // fileSize bytes: the samples before the first one that does not (a file cut short). One pass
  // over the runs of samples, not over the samples.
  uint32_t samplesWithin(uint64_t fileSize) const;
  // Sum of all sample durations, media time units.
  int64_t totalDuration() const;

 private:
  SampleIndex() = default;
  struct Impl;
  // Shared by copies, never changed after build but for the cursors inside, which are only
  // hints (atomic, so copies on several threads may use them at once).
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orva::platform::container
