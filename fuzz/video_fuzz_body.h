// What the video fuzzer does with one input, shared by the libFuzzer target, the plain replay
// driver and the test that replays the seeds: read the movie from memory and, for each video
// track, show and draw its first samples, then jump back and forth, as the movie toolbox would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/formats/video_description.h"
#include "platform/runtime/types.h"
#include "platform/video/track_picture_decoder.h"

namespace orva::fuzz {

// Pictures over this many pixels are skipped, so that a fuzzed width or height costs no more
// than a small picture to decode.
constexpr int64_t kMaxFuzzPixels = 256 * 256;
constexpr uint32_t kMaxSamplesShown = 24;
constexpr size_t kMaxVideoTracks = 4;

// A video track's samples over the bytes of a movie file held in memory.
class MemoryFileSamples final : public platform::video::VideoSampleSource {
 public:
  MemoryFileSamples(std::span<const uint8_t> file, const platform::container::Track& track,
                    const platform::container::SampleIndex& index)
      : file_(file), track_(track), index_(index) {}

  uint32_t sampleCount() const override { return index_.sampleCount(); }
  platform::video::VideoSample sample(uint32_t index) const override {
    const auto timing = index_.timing(index);
    platform::video::VideoSample sample;
    sample.decodeTime = timing.decodeTime;
    sample.compositionOffset = timing.compositionOffset;
    sample.descriptionIndex = index_.location(index).descriptionIndex;
    sample.sync = index_.isSync(index);
    return sample;
  }
  uint32_t previousSync(uint32_t index) const override { return index_.previousSync(index); }
  bool hasCompositionOffsets() const override {
    const auto& runs = track_.samples.compositionOffsets;
    return std::any_of(runs.begin(), runs.end(), [](const auto& run) { return run.offset != 0; });
  }
  std::span<const uint8_t> description(uint32_t descriptionIndex) const override {
    const auto& descriptions = track_.samples.descriptions;
    if (descriptionIndex == 0 || descriptionIndex > descriptions.size()) return {};
    return descriptions[descriptionIndex - 1].bytes;
  }
  bool readSample(uint32_t index, std::vector<uint8_t>& buffer) const override {
    const auto location = index_.location(index);
    if (location.fileOffset > file_.size() || location.size > file_.size() - location.fileOffset) return false;
    const auto bytes = file_.subspan(size_t(location.fileOffset), location.size);
    buffer.assign(bytes.begin(), bytes.end());
    return true;
  }

 private:
  std::span<const uint8_t> file_;
  const platform::container::Track& track_;
  const platform::container::SampleIndex& index_;
};

inline bool picturesSmallEnough(const platform::container::Track& track) {
  for (const auto& entry : track.samples.descriptions) {
    platform::formats::VideoDescription description;
    if (platform::formats::readVideoDescription(entry.bytes, description) != platform::formats::Result::ok) continue;
    if (int64_t(description.width) * description.height > kMaxFuzzPixels) return false;
  }
  return true;
}

// Returns the number of pictures shown (for the seed test).
inline uint64_t exercisePictureDecoder(std::span<const uint8_t> file) {
  using namespace platform;
  container::Movie movie;
  if (container::readMovie(file, movie) != container::Result::ok) return 0;
  uint64_t shown = 0;
  size_t videoTracks = 0;
  for (const auto& track : movie.tracks) {
    if (track.handlerType != fourCC("vide") || ++videoTracks > kMaxVideoTracks) continue;
    if (!picturesSmallEnough(track)) continue;
    const auto index = container::SampleIndex::build(track.samples);
    if (!index || index->sampleCount() == 0) continue;
    MemoryFileSamples samples(file, track, *index);
    video::TrackPictureDecoder decoder(samples, video::DecoderSettings{1});
    const uint32_t count = std::min(index->sampleCount(), kMaxSamplesShown);
    std::vector<uint32_t> steps;
    for (uint32_t i = 0; i < count; ++i) steps.push_back(i);
    steps.insert(steps.end(), {count / 2, 0, count - 1, index->sampleCount() - 1});
    std::vector<uint8_t> destination(48 * 64 * 3);
    const Rect bounds{0, 0, 48, 64};
    const Rect scaled{-8, 4, 40, 70};
    const Rect clip{2, 2, 30, 60};
    for (const uint32_t step : steps) {
      if (decoder.showSample(step) != err::noErr) continue;
      ++shown;
      decoder.draw(destination.data(), 64 * 3, bounds, bounds, bounds);
      decoder.draw(destination.data(), 64 * 3, bounds, scaled, clip);
    }
  }
  return shown;
}

}  // namespace orva::fuzz
