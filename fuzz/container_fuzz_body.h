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

// Per-sample look-ups cost the same in every run of a table, so walking the first samples one by
// one, a spread of samples over the whole track and every chunk-sized run reaches all the code
// while a track of four billion constant-size samples stays cheap.
constexpr uint32_t kMaxSamplesWalked = 10000;
constexpr uint32_t kSpreadSamples = 1000;
constexpr uint32_t kMaxRunsWalked = 100000;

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
  // Samples spread over the whole track, through the random-access path.
  for (uint32_t k = 0; k < kSpreadSamples && count > walked; ++k) {
    const uint32_t i = walked + uint32_t(uint64_t(count - walked) * k / kSpreadSamples);
    checksum += index.location(i).fileOffset + uint64_t(index.timing(i).decodeTime) + index.previousSync(i);
  }
  if (count > 0) checksum += index.location(count - 1).fileOffset;
  for (uint32_t i = 0, runs = 0; i < count && runs < kMaxRunsWalked; ++runs) {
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
  if (readMovie(bytes, movie) != Result::ok) return 0;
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
