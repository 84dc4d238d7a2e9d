// When each sample of a visual track shows in the movie: presentation times (decode times plus
// composition offsets) mapped through the track's edit list into movie time. A moment is kept as
// whole movie time units and the fraction of a unit after them, so that a sample that begins
// between two movie time units is still found and drawn exactly, and media times are compared in
// whole media units: a double holding a time of billions of units cannot tell one unit from the
// rounding of the mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/container/sample_index.h"

namespace orva::platform {

struct MovieMoment {
  int64_t units = 0;    // whole movie time units
  double fraction = 0;  // of a unit, in [0, 1)

  bool operator<(const MovieMoment& other) const {
    return units != other.units ? units < other.units : fraction < other.fraction;
  }
};

// A sample found to begin showing: where in the timeline, so that the search after it goes on in
// whole media units from its media time.
struct SampleStart {
  MovieMoment moment;
  uint32_t sample = 0;    // decode-order index
  size_t segment = 0;     // of the timeline's segments
  int64_t mediaTime = 0;  // the media time the search after it starts from, media time units
};

class TrackTimeline {
 public:
  // Nothing when the track cannot be placed in movie time (no time scales, no samples). Only the
  // first presentSamples samples in decode order exist for it: a file cut short ends the track
  // at its first sample whose bytes are not in the file, as the end of its media would.
  static std::unique_ptr<TrackTimeline> build(const container::Track& track, const container::SampleIndex& index,
                                              uint32_t movieTimeScale, uint32_t presentSamples);

  // The first moment strictly after `after` at which a sample begins to show. When `after` is a
  // start this timeline found (`from`), the search goes on from that start's media time.
  std::optional<SampleStart> nextStartAfter(const MovieMoment& after, const SampleStart* from = nullptr) const;
  // The sample that shows at movie moment `at`, if any.
  std::optional<uint32_t> sampleShowingAt(const MovieMoment& at) const;

 private:
  struct Segment {
    int64_t movieStart = 0;  // movie time units
    int64_t movieEnd = 0;
    int64_t mediaStart = 0;     // media time units
    int32_t rate = 0x00010000;  // of the edit, 16.16; 0 or less: its first picture dwells
  };
  // The last whole media unit at or before moment `at` within segment (its media start for a
  // dwell), exact in integers but for the fraction of the moment.
  int64_t mediaAtOrBefore(const Segment& segment, const MovieMoment& at) const;
  // The moment at which media time `mediaTime` shows within segment (rate above 0).
  MovieMoment momentOf(const Segment& segment, int64_t mediaTime) const;
  // Index into the presentation order of the first sample presented after mediaTime.
  size_t firstPresentedAfter(int64_t mediaTime) const;
  // Index into the presentation order of the last sample presented at or before mediaTime.
  std::optional<size_t> lastPresentedAtOrBefore(int64_t mediaTime) const;
  // The sample at a place of the presentation order, and its presentation time.
  uint32_t presentedSample(size_t position) const;
  int64_t presentedTime(size_t position) const;

  std::vector<Segment> segments_;
  uint32_t mediaTimeScale_ = 0;
  uint32_t movieTimeScale_ = 0;
  size_t sampleCount_ = 0;
  // A track without composition offsets presents in decode order: its times come from the index
  // and nothing is kept per sample (a constant-size track may hold billions of samples).
  std::optional<container::SampleIndex> decodeOrder_;
  // Otherwise, presentation times and their samples, once per sample.
  std::vector<int64_t> presentationTimes_;   // ascending
  std::vector<uint32_t> presentationOrder_;  // decode-order index for each presentation time
  int64_t mediaEnd_ = 0;                     // end of the last sample's presentation
};

}  // namespace orva::platform
