/*
 * Serves one track's samples to the decoder by joining two tables: the sample index gives timing,
 * location and sync, while the track itself holds composition offset runs and raw descriptions.
 * Only readSample goes to the movie file, once it has checked the index and the byte range.
 */
#include "platform/video/track_samples.h"

#include <algorithm>

namespace orva::platform {

video::VideoSample TrackSamples::sample(uint32_t index) const {
  const container::SampleTiming timing = index_.timing(index);
  const container::SampleLocation location = index_.location(index);
  video::VideoSample sample;
  sample.decodeTime = timing.decodeTime;
  sample.compositionOffset = timing.compositionOffset;
  sample.descriptionIndex = location.descriptionIndex;
  sample.sync = index_.isSync(index);
  return sample;
}

bool TrackSamples::hasCompositionOffsets() const {
  const auto& runs = track_.samples.compositionOffsets;
  return std::any_of(runs.begin(), runs.end(),
                     [](const container::CompositionOffsetRun& run) { return run.offset != 0; });
}

std::span<const uint8_t> TrackSamples::description(uint32_t descriptionIndex) const {
  const auto& descriptions = track_.samples.descriptions;
  // Description numbers start at 1: with two entries, 1 and 2 read elements 0 and 1, while 0 and 3
  // give an empty span.
  if (descriptionIndex < 1 || descriptionIndex > descriptions.size()) return {};
  return descriptions[descriptionIndex - 1].bytes;
}

bool TrackSamples::readSample(uint32_t index, std::vector<uint8_t>& buffer) const {
  if (index >= index_.sampleCount()) return false;
  // The range test below subtracts instead of adding offset and size, a sum that could overflow.
  // In a 1000-byte file, offset 900 leaves room for 100 bytes.
  const container::SampleLocation location = index_.location(index);
  // A sample that does not lie inside the file fails before the buffer is sized for it: a damaged
  // size table may state gigabytes.
  if (location.fileOffset > file_->size() || location.size > file_->size() - location.fileOffset) return false;
  buffer.resize(location.size);
  return file_->read(location.fileOffset, buffer);
}

}  // namespace orva::platform
