#include "platform/movie/track_timeline.h"

#include <algorithm>
#include <numeric>

namespace orva::platform {
namespace {

// Absorbs the rounding of the double arithmetic when comparing a mapped time with a sample time.
constexpr double kTolerance = 1e-7;

}  // namespace

std::unique_ptr<TrackTimeline> TrackTimeline::build(const container::Track& track, const container::SampleIndex& index,
                                                    uint32_t movieTimeScale, uint32_t presentSamples) {
  const uint32_t count = std::min(index.sampleCount(), presentSamples);
  if (count == 0 || track.mediaTimeScale == 0 || movieTimeScale == 0) return nullptr;
  auto timeline = std::unique_ptr<TrackTimeline>(new TrackTimeline);
  timeline->sampleCount_ = count;
  const auto& offsets = track.samples.compositionOffsets;
  int64_t end = 0;
  if (std::all_of(offsets.begin(), offsets.end(), [](const auto& run) { return run.offset == 0; })) {
    // Decode times only grow, so the last sample ends last.
    timeline->decodeOrder_ = index;
    const container::SampleTiming last = index.timing(count - 1);
    end = std::max<int64_t>(0, last.decodeTime + last.duration);
  } else {
    // Per-sample memory only for samples that the file lists one by one in its size table: a
    // constant-size table with composition offsets could otherwise ask for billions of entries.
    if (track.samples.sampleSizes.size() < index.sampleCount()) return nullptr;
    std::vector<std::pair<int64_t, uint32_t>> presented(count);
    for (uint32_t i = 0; i < count; ++i) {
      const container::SampleTiming timing = index.timing(i);
      const int64_t start = timing.decodeTime + timing.compositionOffset;
      presented[i] = {start, i};
      end = std::max(end, start + timing.duration);
    }
    std::stable_sort(presented.begin(), presented.end());
    timeline->presentationTimes_.reserve(count);
    timeline->presentationOrder_.reserve(count);
    for (const auto& [time, sample] : presented) {
      timeline->presentationTimes_.push_back(time);
      timeline->presentationOrder_.push_back(sample);
    }
  }
  timeline->mediaEnd_ = end;

  const double mediaPerMovie = double(track.mediaTimeScale) / double(movieTimeScale);
  double movieTime = 0;
  for (const container::Edit& edit : track.edits) {
    const double length = double(std::max<int64_t>(edit.segmentDuration, 0));
    if (edit.mediaTime >= 0 && length > 0)
      timeline->segments_.push_back({movieTime, movieTime + length, double(edit.mediaTime),
                                     mediaPerMovie * double(edit.mediaRate) / 65536.0});
    movieTime += length;
  }
  // Without an edit list the media plays once from its start; an edit list of empty edits only
  // shows nothing.
  if (track.edits.empty()) {
    const double first = double(timeline->presentedTime(0));
    const double mediaStart = std::min(0.0, first);
    timeline->segments_.push_back({0, (double(end) - mediaStart) / mediaPerMovie, mediaStart, mediaPerMovie});
  }
  return timeline;
}

uint32_t TrackTimeline::presentedSample(size_t position) const {
  return decodeOrder_ ? uint32_t(position) : presentationOrder_[position];
}

int64_t TrackTimeline::presentedTime(size_t position) const {
  return decodeOrder_ ? decodeOrder_->timing(uint32_t(position)).decodeTime : presentationTimes_[position];
}

size_t TrackTimeline::firstPresentedAfter(double mediaTime) const {
  // Upper bound over the presentation order, which is ascending in time.
  size_t low = 0, high = sampleCount_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (mediaTime + kTolerance < double(presentedTime(middle)))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

std::optional<size_t> TrackTimeline::lastPresentedAtOrBefore(double mediaTime) const {
  const size_t after = firstPresentedAfter(mediaTime);
  if (after == 0) return std::nullopt;
  return after - 1;
}

std::optional<SampleStart> TrackTimeline::nextStartAfter(double after) const {
  for (const Segment& segment : segments_) {
    if (segment.movieEnd <= after + kTolerance) continue;
    double from = segment.mediaStart + (after - segment.movieStart) * segment.rate;
    if (segment.movieStart > after + kTolerance) {
      // The segment's first moment shows a new picture: the sample that covers its media start.
      if (segment.mediaStart < double(mediaEnd_)) {
        if (const auto shown = lastPresentedAtOrBefore(segment.mediaStart))
          return SampleStart{segment.movieStart, presentedSample(*shown)};
      }
      from = segment.mediaStart;
    }
    if (segment.rate <= 0) continue;  // a dwell edit shows one picture for its whole length
    const size_t position = firstPresentedAfter(from);
    if (position >= sampleCount_) continue;
    const double movieTime = segment.movieStart + (double(presentedTime(position)) - segment.mediaStart) / segment.rate;
    if (movieTime < segment.movieEnd - kTolerance) return SampleStart{movieTime, presentedSample(position)};
  }
  return std::nullopt;
}

std::optional<uint32_t> TrackTimeline::sampleShowingAt(double at) const {
  for (const Segment& segment : segments_) {
    if (at + kTolerance < segment.movieStart || at >= segment.movieEnd - kTolerance) continue;
    const double mediaTime = segment.mediaStart + (at - segment.movieStart) * segment.rate;
    if (mediaTime >= double(mediaEnd_)) return std::nullopt;
    const auto position = lastPresentedAtOrBefore(mediaTime);
    if (!position) return std::nullopt;
    return presentedSample(*position);
  }
  return std::nullopt;
}

}  // namespace orva::platform
