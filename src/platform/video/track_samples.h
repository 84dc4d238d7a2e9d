// A visual track's samples as the picture decoder reads them: timing and sync from the sample
// index, bytes from the movie file.
#pragma once

#include <memory>

#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/video/video_samples.h"

namespace orva::platform {

class TrackSamples final : public video::VideoSampleSource {
 public:
  TrackSamples(std::shared_ptr<const container::MovieFile> file, const container::Track& track,
               const container::SampleIndex& index)
      : file_(std::move(file)), track_(track), index_(index) {}

  uint32_t sampleCount() const override { return index_.sampleCount(); }
  video::VideoSample sample(uint32_t index) const override;
  uint32_t previousSync(uint32_t index) const override { return index_.previousSync(index); }
  bool hasCompositionOffsets() const override;
  std::span<const uint8_t> description(uint32_t descriptionIndex) const override;
  bool readSample(uint32_t index, std::vector<uint8_t>& buffer) const override;

 private:
  std::shared_ptr<const container::MovieFile> file_;
  const container::Track& track_;
  const container::SampleIndex& index_;
};

}  // namespace orva::platform
