// When each sample of a visual track shows in the movie: presentation times (decode times plus
// composition offsets) mapped through the track's edit list into movie time. Times are exact
// (double, movie time units) so that a sample that begins between two movie time units is still
// found and drawn exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/container/sample_index.h"

namespace orva::platform {

struct SampleStart {
  double movieTime = 0;  // exact, movie time units
  uint32_t sample = 0;   // decode-order index
};

class TrackTimeline {
 public:
  // Nothing when the track cannot be placed in movie time (no time scales, no samples). Only the
  // first presentSamples samples in decode order exist for it: a file cut short ends the track
  // at its first sample whose bytes are not in the file, as the end of its media would.
  static std::unique_ptr<TrackTimeline> build(const container::Track& track, const container::SampleIndex& index,
                                              uint32_t movieTimeScale, uint32_t presentSamples);

  // The first moment strictly after `after` at which a sample begins to show.
  std::optional<SampleStart> nextStartAfter(double after) const;
  // The sample that shows at movie time `at`, if any.
  std::optional<uint32_t> sampleShowingAt(double at) const;

 private:
  struct Segment {
    double movieStart = 0;  // movie time units
    double movieEnd = 0;
    double mediaStart = 0;  // media time units
    double rate = 1;        // media units per movie unit, edit rate and time scales included
  };
  // Index into the presentation order of the first sample presented after mediaTime.
  size_t firstPresentedAfter(double mediaTime) const;
  // Index into the presentation order of the last sample presented at or before mediaTime.
  std::optional<size_t> lastPresentedAtOrBefore(double mediaTime) const;
  // The sample at a place of the presentation order, and its presentation time.
  uint32_t presentedSample(size_t position) const;
  int64_t presentedTime(size_t position) const;

  std::vector<Segment> segments_;
  size_t sampleCount_ = 0;
  // A track without composition offsets presents in decode order: its times come from the index
  // and nothing is kept per sample (a constant-size track may hold billions of samples).
  std::optional<container::SampleIndex> decodeOrder_;
  // Otherwise, presentation times and their samples, once per sample.
  std::vector<int64_t> presentationTimes_;  // ascending
  std::vector<uint32_t> presentationOrder_;  // decode-order index for each presentation time
  int64_t mediaEnd_ = 0;                     // end of the last sample's presentation
};

}  // namespace orva::platform
