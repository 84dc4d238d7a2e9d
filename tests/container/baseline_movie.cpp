/*
 * Builds the test movie in two halves, the sample bytes and the tables that describe them, and
 * fileOf joins both into one file. Each half has its own loop over the samples with the same size
 * rule, 100 + i, so a change to one loop must be made in the other or the offsets stop matching
 * the bytes.
 */
#include "baseline_movie.h"

namespace orva::test {

using namespace platform::container;

std::vector<uint8_t> baselineMediaData() {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < kBaselineSamples; ++i) data.insert(data.end(), 100 + i, uint8_t(i));
  return data;
}

CraftedMovie baselineMovie() {
  CraftedTrack track;
  track.trackId = 1;
  track.width = 320 << 16;
  track.height = 240 << 16;
  track.mediaTimeScale = 600;
  track.mediaDuration = kBaselineSamples * kBaselineDelta;
  // Edit durations count in movie time and mediaDuration in media time; both scales are 600 here,
  // so 200 serves for both.
  track.edits = {Edit{kBaselineSamples * kBaselineDelta, 0, 0x00010000}};
  SampleTable& samples = track.samples;
  samples.descriptions = {SampleDescription{fourCC("mp4v"),
                                            1,
                                            {0, 0, 0, 16,         // entry size
                                             'm', 'p', '4', 'v',  // format
                                             0, 0, 0, 0, 0, 0,    // reserved
                                             0, 1}}};             // data reference index
  samples.timeToSample = {{kBaselineSamples, kBaselineDelta}};
  samples.sampleToChunk = {{1, kBaselineSamplesPerChunk, 1}};
  samples.sampleCount = kBaselineSamples;
  uint64_t offset = kCraftedMediaDataOffset;
  for (uint32_t i = 0; i < kBaselineSamples; ++i) {
    // Samples 0, 4 and 8 start chunks, at the base offset, base + 406 and base + 828.
    if (i % kBaselineSamplesPerChunk == 0) samples.chunkOffsets.push_back(offset);
    samples.sampleSizes.push_back(100 + i);
    offset += 100 + i;
  }
  samples.hasSyncTable = true;
  samples.syncSamples = {1, 5, 9};

  CraftedMovie movie;
  movie.timeScale = 600;
  movie.duration = kBaselineSamples * kBaselineDelta;
  movie.tracks = {track};
  return movie;
}

std::vector<uint8_t> fileOf(const CraftedMovie& movie) { return movieFile(movieAtom(movie), baselineMediaData()); }

}  // namespace orva::test
