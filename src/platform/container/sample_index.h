// Look-ups over one track's sample tables: which sample covers a media time, where a sample's
// bytes are, which samples share a chunk and a description, sync samples and composition times.
// Built once per track from its run-length tables; it allocates in proportion to the number of
// table entries, never to the number of samples of a constant-size track. Sequential look-ups
// are amortised O(1) through cursors kept inside; random ones are O(log entries).
#pragma once

#include <cstdint>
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
};

// A run of samples that lie back to back in one chunk with one description.
struct SampleRun {
  uint32_t firstSample = 0;       // 0-based
  uint32_t sampleCount = 0;
  uint64_t fileOffset = 0;
  uint64_t byteCount = 0;
  uint32_t descriptionIndex = 0;  // 1-based
};

class SampleIndex {
 public:
  // Fails (returns nothing) when the tables contradict themselves beyond repair: a chunk or
  // description index out of range, or more samples than the tables can place.
  static std::optional<SampleIndex> build(const SampleTable& table);

  uint32_t sampleCount() const;
  // index is 0-based, below sampleCount().
  SampleTiming timing(uint32_t index) const;
  SampleLocation location(uint32_t index) const;
  bool isSync(uint32_t index) const;
  // The last sync sample at or before index (sample 0 counts as one when the table lists none).
  uint32_t previousSync(uint32_t index) const;
  // The sample whose decode interval covers mediaTime; nothing when mediaTime is negative or at
  // or past the end of the last sample.
  std::optional<uint32_t> sampleAtDecodeTime(int64_t mediaTime) const;
  // From sample first, the longest run of samples in the same chunk with the same description,
  // at most maxSamples (0: no limit) and at most maxBytes bytes (at least one sample).
  SampleRun contiguousRun(uint32_t first, uint32_t maxSamples, uint64_t maxBytes) const;
  // Sum of all sample durations, media time units.
  int64_t totalDuration() const;

 private:
  SampleIndex() = default;
  struct Impl;
  // Implementation detail; the reader's author chooses the members.
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orva::platform::container
