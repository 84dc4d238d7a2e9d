// Builds a track's SampleTable as its samples are written, in the run-length form the reader
// keeps: time-to-sample runs merge equal durations; a chunk begins wherever the data is not
// contiguous with the end of the previous chunk or the description changes, and sample-to-chunk
// runs merge chunks of equal sample counts; sizes are one constant while every sample has the same
// size, and a list only once they differ; the sync list exists only once a sample is not a sync
// sample. Nothing per sample is kept beyond what these tables need, so sound of fixed-size packets
// costs a few entries however long it runs.
#pragma once

#include <cstdint>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// True when a description's bytes begin with its own entry header: size (the length of bytes),
// format, six reserved bytes and data reference index, as the model's fields say.
bool descriptionHeaderAgrees(const SampleDescription& description);

class SampleTableBuilder {
 public:
  // Appends a sample description; index receives its 1-based index. Result::malformed when the
  // description's bytes do not begin with its own entry header (size, format, reserved, data
  // reference index), or there would be more than 2^32 - 1 of them.
  Result addDescription(SampleDescription description, uint32_t& index);

  // Adds count samples of size bytes and duration media time units each, stored back to back from
  // fileOffset, all with one description (1-based) and all sync samples or none. Count 0 adds
  // nothing. Result::malformed (nothing added) for a description index that is 0 or not yet added,
  // for bytes that would end past 2^64, or when the sample count would pass 2^32 - 1;
  // Result::outOfMemory (nothing added) when the tables cannot grow.
  Result add(uint64_t fileOffset, uint32_t size, uint32_t duration, uint32_t descriptionIndex, bool sync,
             uint32_t count = 1);

  // The next add begins a new chunk, wherever its data lies (a writer that makes one chunk of
  // each block it is given, as sound is written in blocks of a tenth of a second).
  void endChunk() { chunkClosed_ = true; }

  uint32_t sampleCount() const { return table_.sampleCount; }
  // The sum of every sample's duration: the media duration, in media time units.
  uint64_t mediaDuration() const { return mediaDuration_; }
  // The tables so far; complete after every add.
  const SampleTable& table() const { return table_; }

 private:
  SampleTable table_;
  uint64_t mediaDuration_ = 0;
  uint64_t chunkEnd_ = 0;      // where the last chunk's data ends
  uint32_t chunkSamples_ = 0;  // samples in the last chunk
  bool sizesListed_ = false;   // sizes are kept one per sample
  bool chunkClosed_ = false;   // the next add begins a chunk
};

}  // namespace orva::platform::container
