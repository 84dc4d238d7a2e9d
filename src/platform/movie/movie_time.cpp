/*
 * Finds when the next sample of the given media types begins to show, and sets the movie's current
 * time. Callers see whole time units while samples may begin between units, so the search leaves
 * its exact result in the movie's lastFound. When a caller passes that time back, to search on or
 * to set the time, the exact moment is used in its place.
 */
#include "platform/movie/movie_time.h"

#include <cstdint>

#include "platform/movie/movie_objects.h"
#include "platform/movie/track_timeline.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

bool typeListed(FourCC type, int16_t count, const FourCC* types) {
  for (int16_t i = 0; i < count; ++i)
    if (types[i] == type) return true;
  return false;
}

// The movie time a caller asked for, exactly: a time the last search returned stands for the
// exact moment the search found, which may lie between two movie time units.
MovieMoment exactTime(const MovieObject& movie, TimeValue time) {
  // A sample that begins at 10.4 is reported as 10. A search from plain 10 would find 10.4 again
  // and a caller's loop would not advance; starting from the stored moment moves past it.
  return movie.lastFound.valid && movie.lastFound.time == time ? movie.lastFound.start.moment : MovieMoment{time, 0};
}

// To the nearest unit, halves to the even one.
TimeValue roundToTimeValue(const MovieMoment& exact) {
  // So 2.5 gives 2, 3.5 gives 4 and 2.51 gives 3.
  const bool up = exact.fraction > 0.5 || (exact.fraction == 0.5 && (exact.units & 1) != 0);
  return up && exact.units < INT64_MAX ? exact.units + 1 : exact.units;
}

}  // namespace

TrackTimeline* TrackObject::timeline() {
  // The flag is set before building, so a track that has no timeline is not tried again at each
  // call.
  if (!timelineTried_) {
    timelineTried_ = true;
    if (const container::SampleIndex* index = media.sampleIndex()) {
      const uint32_t present = movie->file ? index->samplesWithin(movie->file->size()) : index->sampleCount();
      timeline_ = TrackTimeline::build(*data, *index, movie->model.timeScale, present);
    }
  }
  return timeline_.get();
}

void nextInterestingTime(Movie movie, int16_t /*flags*/, int16_t mediaTypeCount, const FourCC* mediaTypes,
                         TimeValue startTime, Fixed /*rate*/, TimeValue* found, TimeValue* duration) {
  if (found) *found = -1;
  if (duration) *duration = 0;
  if (operationRefusal(kSelNextInterestingTime)) return;
  if (movie == nullptr || found == nullptr || (mediaTypeCount > 0 && mediaTypes == nullptr))
    return void(failOperation(kSelNextInterestingTime, err::paramErr));
  const MovieMoment after = exactTime(*movie, startTime);
  const bool afterFound = movie->lastFound.valid && movie->lastFound.time == startTime;
  std::optional<SampleStart> best;
  const TrackObject* bestTrack = nullptr;
  for (const auto& track : movie->tracks) {
    if (!track->data->enabled || !typeListed(track->data->handlerType, mediaTypeCount, mediaTypes)) continue;
    TrackTimeline* timeline = track->timeline();
    if (timeline == nullptr) continue;
    // Only the track that gave the last result gets its start back; the others search by the
    // moment alone.
    const SampleStart* from = afterFound && movie->lastFound.track == track.get() ? &movie->lastFound.start : nullptr;
    const auto next = timeline->nextStartAfter(after, from);
    // On equal moments the track that comes first in the movie is kept.
    if (next && (!best || next->moment < best->moment)) {
      best = next;
      bestTrack = track.get();
    }
  }
  // *found is still -1 here, and lastFound keeps the earlier result.
  if (!best) return;
  const TimeValue time = roundToTimeValue(best->moment);
  movie->lastFound = {true, time, bestTrack, *best};
  *found = time;
}

void setMovieTime(Movie movie, TimeValue time) {
  if (operationRefusal(kSelSetMovieTime)) return;
  if (movie == nullptr) return void(failOperation(kSelSetMovieTime, err::invalidMovie));
  movie->currentTime = time;
  movie->currentExact = exactTime(*movie, time);
}

}  // namespace orva::platform
