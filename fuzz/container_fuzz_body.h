// What the container fuzzer does with one input, shared by the libFuzzer target, the plain replay
// driver and the test that replays the seeds: read the movie from memory, build every track's
// sample index (plain and with a packet geometry, as sound tracks use it) and walk its samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"

namespace orva::fuzz {

// Enough to reach every table's end on small inputs, few enough that a track of four billion
// constant-size samples cannot make one input run for minutes.
constexpr uint32_t kMaxSamplesWalked = 100000;

inline uint64_t exerciseSampleIndex(const platform::container::SampleIndex& index) {
  using namespace platform::container;
  uint64_t checksum = uint64_t(index.totalDuration());
  const uint32_t count = index.sampleCount();
  const uint32_t walked = std::min(count, kMaxSamplesWalked);
  for (uint32_t i = 0; i < walked; ++i) {
    const SampleTiming timing = index.timing(i);
    const SampleLocation location = index.location(i);
    checksum += uint64_t(timing.decodeTime) + uint64_t(timing.compositionOffset) + location.fileOffset + location.size;
    checksum += index.isSync(i) + index.previousSync(i);
    if (const auto sample = index.sampleAtDecodeTime(timing.decodeTime)) checksum += *sample;
  }
  // The last samples too, through the random-access path.
  for (uint32_t i = count - std::min(count, 16u); i < count; ++i) checksum += index.location(i).fileOffset;
  for (uint32_t i = 0, runs = 0; i < count && runs < kMaxSamplesWalked; ++runs) {
    const SampleRun run = index.contiguousRun(i, 0, 1u << 20);
    if (run.sampleCount == 0) break;  // cannot happen below sampleCount; stops a broken walk
    checksum += run.byteCount;
    i += run.sampleCount;
  }
  return checksum;
}

inline uint64_t exerciseContainerReader(std::span<const uint8_t> bytes) {
  using namespace platform::container;
  Movie movie;
  if (readMovie(bytes, movie) != platform::err::noErr) return 0;
  uint64_t checksum = movie.timeScale + movie.duration;
  // 64 frames in 34 bytes, a version 0 'ima4' geometry: chunk offsets then come from packets.
  const BytesForSamples packets = [](uint32_t, uint64_t frames) { return (frames + 63) / 64 * 34; };
  for (const Track& track : movie.tracks) {
    if (const auto index = SampleIndex::build(track.samples)) checksum += exerciseSampleIndex(*index);
    if (const auto index = SampleIndex::build(track.samples, packets)) checksum += exerciseSampleIndex(*index);
  }
  return checksum;
}

}  // namespace orva::fuzz
