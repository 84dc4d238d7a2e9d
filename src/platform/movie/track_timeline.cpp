#include "platform/movie/track_timeline.h"

#include <algorithm>
#include <cmath>

namespace orva::platform {
namespace {

using Wide = __int128;

// A moment computed from a fraction held in a double is taken to lie on a whole media unit when
// it is this close below it: the rounding of the fraction, never a real distance.
constexpr double kFractionRounding = 1e-9;

Wide floorDivide(Wide numerator, Wide denominator) {
  const Wide quotient = numerator / denominator;
  return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

int64_t saturated(Wide value) {
  if (value > Wide(INT64_MAX)) return INT64_MAX;
  if (value < Wide(INT64_MIN)) return INT64_MIN;
  return int64_t(value);
}

int64_t saturatedAdd(int64_t a, int64_t b) { return saturated(Wide(a) + Wide(b)); }

}  // namespace

std::unique_ptr<TrackTimeline> TrackTimeline::build(const container::Track& track, const container::SampleIndex& index,
                                                    uint32_t movieTimeScale, uint32_t presentSamples) {
  const uint32_t count = std::min(index.sampleCount(), presentSamples);
  if (count == 0 || track.mediaTimeScale == 0 || movieTimeScale == 0) return nullptr;
  auto timeline = std::unique_ptr<TrackTimeline>(new TrackTimeline);
  timeline->sampleCount_ = count;
  timeline->mediaTimeScale_ = track.mediaTimeScale;
  timeline->movieTimeScale_ = movieTimeScale;
  const auto& offsets = track.samples.compositionOffsets;
  int64_t end = 0;
  if (std::all_of(offsets.begin(), offsets.end(), [](const auto& run) { return run.offset == 0; })) {
    // Decode times only grow, so the last sample ends last.
    timeline->decodeOrder_ = index;
    const container::SampleTiming last = index.timing(count - 1);
    end = std::max<int64_t>(0, saturatedAdd(last.decodeTime, last.duration));
  } else {
    // Per-sample memory only for samples that the file lists one by one in its size table: a
    // constant-size table with composition offsets could otherwise ask for billions of entries.
    if (track.samples.sampleSizes.size() < index.sampleCount()) return nullptr;
    std::vector<std::pair<int64_t, uint32_t>> presented(count);
    for (uint32_t i = 0; i < count; ++i) {
      const container::SampleTiming timing = index.timing(i);
      const int64_t start = saturatedAdd(timing.decodeTime, timing.compositionOffset);
      presented[i] = {start, i};
      end = std::max(end, saturatedAdd(start, timing.duration));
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

  int64_t movieTime = 0;
  for (const container::Edit& edit : track.edits) {
    const int64_t length = std::max<int64_t>(edit.segmentDuration, 0);
    const int64_t next = saturatedAdd(movieTime, length);
    if (edit.mediaTime >= 0 && length > 0)
      timeline->segments_.push_back({movieTime, next, edit.mediaTime, edit.mediaRate});
    movieTime = next;
  }
  // Without an edit list the media plays once from its start; an edit list of empty edits only
  // shows nothing.
  if (track.edits.empty()) {
    const int64_t mediaStart = std::min<int64_t>(0, timeline->presentedTime(0));
    // The movie time unit in which the media's end lies, rounded up: every sample begins before it.
    const Wide mediaLength = Wide(end) - Wide(mediaStart);
    const int64_t movieEnd = saturated(-floorDivide(-mediaLength * movieTimeScale, Wide(track.mediaTimeScale)));
    timeline->segments_.push_back({0, movieEnd, mediaStart, 0x00010000});
  }
  return timeline;
}

int64_t TrackTimeline::mediaAtOrBefore(const Segment& segment, const MovieMoment& at) const {
  if (segment.rate <= 0) return segment.mediaStart;
  // media = mediaStart + (at - movieStart) * mediaScale * rate / (movieScale * 65536)
  const Wide mediaPerUnit = Wide(mediaTimeScale_) * segment.rate;
  const Wide movieDivisor = Wide(movieTimeScale_) * 65536;
  // Beyond 2^62 units from the segment's start (no real movie) the moment is held there, so that
  // the product stays within 128 bits.
  constexpr Wide kFarthest = Wide(1) << 62;
  const Wide scaled = std::clamp(Wide(at.units) - segment.movieStart, -kFarthest, kFarthest) * mediaPerUnit;
  const Wide whole = floorDivide(scaled, movieDivisor);
  const double rest =
      (double(scaled - whole * movieDivisor) + at.fraction * double(mediaPerUnit)) / double(movieDivisor);
  return saturated(Wide(segment.mediaStart) + whole + Wide(std::floor(rest + kFractionRounding)));
}

MovieMoment TrackTimeline::momentOf(const Segment& segment, int64_t mediaTime) const {
  // movie = movieStart + (media - mediaStart) * movieScale * 65536 / (mediaScale * rate)
  const Wide mediaPerUnit = Wide(mediaTimeScale_) * segment.rate;
  const Wide scaled = (Wide(mediaTime) - segment.mediaStart) * (Wide(movieTimeScale_) * 65536);
  const Wide whole = floorDivide(scaled, mediaPerUnit);
  return {saturated(Wide(segment.movieStart) + whole), double(scaled - whole * mediaPerUnit) / double(mediaPerUnit)};
}

uint32_t TrackTimeline::presentedSample(size_t position) const {
  return decodeOrder_ ? uint32_t(position) : presentationOrder_[position];
}

int64_t TrackTimeline::presentedTime(size_t position) const {
  return decodeOrder_ ? decodeOrder_->timing(uint32_t(position)).decodeTime : presentationTimes_[position];
}

size_t TrackTimeline::firstPresentedAfter(int64_t mediaTime) const {
  // Upper bound over the presentation order, which is ascending in time.
  size_t low = 0, high = sampleCount_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (mediaTime < presentedTime(middle))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

std::optional<size_t> TrackTimeline::lastPresentedAtOrBefore(int64_t mediaTime) const {
  const size_t after = firstPresentedAfter(mediaTime);
  if (after == 0) return std::nullopt;
  return after - 1;
}

std::optional<SampleStart> TrackTimeline::nextStartAfter(const MovieMoment& after, const SampleStart* from) const {
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& segment = segments_[i];
    // Segment bounds are whole units and a fraction is below one.
    if (segment.movieEnd <= after.units) continue;
    int64_t searchFrom = 0;
    if (segment.movieStart > after.units) {
      // The segment's first moment shows a new picture: the sample that covers its media start.
      if (segment.mediaStart < mediaEnd_) {
        if (const auto shown = lastPresentedAtOrBefore(segment.mediaStart))
          return SampleStart{{segment.movieStart, 0}, presentedSample(*shown), i, segment.mediaStart};
      }
      searchFrom = segment.mediaStart;
    } else if (from != nullptr && from->segment == i) {
      searchFrom = from->mediaTime;
    } else {
      searchFrom = mediaAtOrBefore(segment, after);
    }
    if (segment.rate <= 0) continue;  // a dwell edit shows one picture for its whole length
    const size_t position = firstPresentedAfter(searchFrom);
    if (position >= sampleCount_) continue;
    const int64_t mediaTime = presentedTime(position);
    const MovieMoment moment = momentOf(segment, mediaTime);
    if (moment.units < segment.movieEnd) return SampleStart{moment, presentedSample(position), i, mediaTime};
  }
  return std::nullopt;
}

std::optional<uint32_t> TrackTimeline::sampleShowingAt(const MovieMoment& at) const {
  for (const Segment& segment : segments_) {
    if (at.units < segment.movieStart || at.units >= segment.movieEnd) continue;
    const int64_t mediaTime = mediaAtOrBefore(segment, at);
    if (mediaTime >= mediaEnd_) return std::nullopt;
    const auto position = lastPresentedAtOrBefore(mediaTime);
    if (!position) return std::nullopt;
    return presentedSample(*position);
  }
  return std::nullopt;
}

}  // namespace orva::platform
