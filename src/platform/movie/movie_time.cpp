/*
 * Finds when the next sample of given media types begins and sets the movie's current time,
 * keeping a fractional time beside each whole one handed out. The search asks the timeline of each
 * enabled, listed track for its next start and takes the earliest. It leaves the result in the
 * movie's lastFound, which later searches and setMovieTime read through exactTime, so a returned
 * time leads back to the exact moment found.
 */
#include "platform/movie/movie_time.h"

#include <cmath>
#include <limits>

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
double exactTime(const MovieObject& movie, TimeValue time) {
  return movie.lastFound.valid && movie.lastFound.time == time ? movie.lastFound.exact : double(time);
}

TimeValue roundToTimeValue(double exact) {
  // Large values stop at the maximum, because converting a double beyond the range of TimeValue is
  // undefined.
  const double rounded = std::nearbyint(exact);
  if (rounded >= double(std::numeric_limits<TimeValue>::max())) return std::numeric_limits<TimeValue>::max();
  return TimeValue(rounded);
}

}  // namespace

TrackTimeline* TrackObject::timeline() {
  if (!timelineTried_) {
    // Set before the build, so a track whose index or timeline cannot be made is not tried again
    // on later searches.
    timelineTried_ = true;
    if (const container::SampleIndex* index = media.sampleIndex()) {
      // With a file behind the movie, only the samples within the file's size are counted;
      // otherwise the whole index is.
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
  if (enterOperation(kSelNextInterestingTime)) return;
  if (movie == nullptr || found == nullptr || (mediaTypeCount > 0 && mediaTypes == nullptr))
    return void(failOperation(kSelNextInterestingTime, err::paramErr));
  const double after = exactTime(*movie, startTime);
  std::optional<SampleStart> best;
  for (const auto& track : movie->tracks) {
    // An empty type list matches no track, so the search then ends with -1 in *found and no error.
    if (!track->data->enabled || !typeListed(track->data->handlerType, mediaTypeCount, mediaTypes)) continue;
    TrackTimeline* timeline = track->timeline();
    if (timeline == nullptr) continue;
    const auto next = timeline->nextStartAfter(after);
    if (next && (!best || next->movieTime < best->movieTime)) best = next;
  }
  if (!best) return;
  const TimeValue time = roundToTimeValue(best->movieTime);
  // A sample starting at 100.4 is answered as 100. When the caller passes 100 back, the search
  // goes on from 100.4 and does not find the same sample again.
  movie->lastFound = {true, time, best->movieTime};
  *found = time;
}

void setMovieTime(Movie movie, TimeValue time) {
  if (enterOperation(kSelSetMovieTime)) return;
  if (movie == nullptr) return void(failOperation(kSelSetMovieTime, err::invalidMovie));
  movie->currentTime = time;
  movie->currentExact = exactTime(*movie, time);
}

}  // namespace orva::platform
