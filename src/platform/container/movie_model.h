// What the movie reader takes out of a movie file: the movie header, and per track its header,
// edit list, media header, handler and sample tables, kept as run-length tables (never expanded
// per sample: sound tables can describe hundreds of millions of samples).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/container/container_types.h"

namespace orva::platform::container {

// One entry of an edit list. segmentDuration is in movie time units, mediaTime in media time
// units (-1 for an empty edit), mediaRate 16.16.
struct Edit {
  int64_t segmentDuration = 0;
  int64_t mediaTime = 0;
  Fixed mediaRate = 0x00010000;

  bool operator==(const Edit&) const = default;
};

// One sample description (an entry of the sample description table), as stored in the file:
// bytes begin with the entry's 32-bit size and its four-character format, big-endian, and run to
// the end of the entry, extensions included.
struct SampleDescription {
  FourCC format = 0;
  uint16_t dataReferenceIndex = 0;
  std::vector<uint8_t> bytes;

  bool operator==(const SampleDescription&) const = default;
};

struct TimeToSampleRun {
  uint32_t sampleCount = 0;
  uint32_t sampleDelta = 0;

  bool operator==(const TimeToSampleRun&) const = default;
};

// Composition offsets are signed: real files write negative version 0 offsets.
struct CompositionOffsetRun {
  uint32_t sampleCount = 0;
  int32_t offset = 0;

  bool operator==(const CompositionOffsetRun&) const = default;
};

struct SampleToChunkRun {
  uint32_t firstChunk = 0;  // 1-based
  uint32_t samplesPerChunk = 0;
  uint32_t descriptionIndex = 0;  // 1-based

  bool operator==(const SampleToChunkRun&) const = default;
};

struct SampleTable {
  std::vector<SampleDescription> descriptions;
  std::vector<TimeToSampleRun> timeToSample;
  std::vector<CompositionOffsetRun> compositionOffsets;  // empty: no composition offsets
  std::vector<SampleToChunkRun> sampleToChunk;
  uint32_t constantSampleSize = 0;     // non-zero: every sample has this size, sampleSizes is empty
  std::vector<uint32_t> sampleSizes;   // one per sample when constantSampleSize is 0
  uint32_t sampleCount = 0;            // from the sample size table: the authority on the count
  std::vector<uint64_t> chunkOffsets;  // absolute file offsets
  bool hasSyncTable = false;           // absent: every sample is a sync sample
  std::vector<uint32_t> syncSamples;   // 1-based sample numbers, ascending

  bool operator==(const SampleTable&) const = default;
};

struct Track {
  // Track header fields; they keep these defaults when a track has no 'tkhd'. A track whose
  // media, handler or sample table atoms are missing is still listed, with empty tables.
  uint32_t trackId = 0;
  bool enabled = false;  // track header flag 1
  Fixed width = 0;       // track header, 16.16
  Fixed height = 0;
  int32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  int16_t volume = 0;       // track header, 8.8: 1.0 (0x0100) for sound, 0 for video
  std::vector<Edit> edits;  // empty: no edit list
  FourCC handlerType = 0;   // media handler: "vide", "soun", "hint", ...; 0 without 'hdlr'
  // As the media header says, and 0 when it says 0 or is missing: callers guard every division
  // by a time scale.
  uint32_t mediaTimeScale = 0;
  uint64_t mediaDuration = 0;
  SampleTable samples;

  bool operator==(const Track&) const = default;
};

struct Movie {
  // As the movie header says, 0 included: callers guard every division by it.
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  // The movie header's dates, in seconds since midnight, January 1, 1904 (UTC). The writer puts
  // them in the track and media headers too.
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  std::vector<Track> tracks;  // in file order

  bool operator==(const Movie&) const = default;
};

}  // namespace orva::platform::container
