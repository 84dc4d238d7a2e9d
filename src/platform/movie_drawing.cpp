/*
 * Searches a movie for the next sample start and sets its current time. Callers exchange whole
 * TimeValues, while the timelines work in doubles, so the search leaves its exact result in the
 * movie's lastFound and both later searches and setMovieTime read it back through exactTime. Each
 * track's timeline is built on first use and kept.
 */
#include "platform/movie_drawing.h"

#include <cmath>
#include <limits>

#include "platform/movie_objects.h"
#include "platform/operation.h"
#include "platform/track_timeline.h"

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
  // If a sample starts at 100.4, the search returns 100. Searching on from a plain 100 would find
  // 100.4 again; from the exact 100.4 it moves on.
  return movie.lastFound.valid && movie.lastFound.time == time ? movie.lastFound.exact : double(time);
}

TimeValue roundToTimeValue(double exact) {
  const double rounded = std::nearbyint(exact);
  // The limit is tested before the cast, since converting a double beyond the range of TimeValue
  // is undefined.
  if (rounded >= double(std::numeric_limits<TimeValue>::max())) return std::numeric_limits<TimeValue>::max();
  return TimeValue(rounded);
}

}  // namespace

TrackPictures* TrackObject::pictures() {
  if (!picturesTried_) {
    // Set before the attempt, so a track that cannot be indexed or placed in time stays null and
    // is not tried again on each call.
    picturesTried_ = true;
    const container::SampleIndex* index = media.sampleIndex();
    if (index != nullptr) {
      auto made = std::make_unique<TrackPictures>();
      made->timeline = TrackTimeline::build(*data, *index, movie->model.timeScale);
      if (made->timeline) pictures_ = std::move(made);
    }
  }
  return pictures_.get();
}

void nextInterestingTime(Movie movie, int16_t /*flags*/, int16_t mediaTypeCount, const FourCC* mediaTypes,
                         TimeValue startTime, Fixed /*rate*/, TimeValue* found, TimeValue* duration) {
  // Both results are set before the first check, so each early return leaves "nothing found"
  // behind.
  if (found) *found = -1;
  if (duration) *duration = 0;
  if (enterOperation(kSelNextInterestingTime)) return;
  if (movie == nullptr || found == nullptr || (mediaTypeCount > 0 && mediaTypes == nullptr))
    return void(failOperation(kSelNextInterestingTime, err::paramErr));
  const double after = exactTime(*movie, startTime);
  std::optional<SampleStart> best;
  for (const auto& track : movie->tracks) {
    if (!track->data->enabled || !typeListed(track->data->handlerType, mediaTypeCount, mediaTypes)) continue;
    TrackPictures* pictures = track->pictures();
    if (pictures == nullptr) continue;
    const auto next = pictures->timeline->nextStartAfter(after);
    // With equal times the earlier track in the list keeps its place.
    if (next && (!best || next->movieTime < best->movieTime)) best = next;
  }
  if (!best) return;
  const TimeValue time = roundToTimeValue(best->movieTime);
  // Written only on success; a search that finds nothing leaves the previous entry in force.
  movie->lastFound = {true, time, best->movieTime};
  *found = time;
}

void setMovieTime(Movie movie, TimeValue time) {
  if (enterOperation(kSelSetMovieTime)) return;
  if (movie == nullptr) return void(failOperation(kSelSetMovieTime, err::invalidMovie));
  movie->currentTime = time;
  movie->currentExact = exactTime(*movie, time);
}

void serviceMovie(Movie movie, int32_t /*timeLimit*/) {
  // Drawing is synchronous: updating the movie has already finished it.
  if (enterOperation(kSelServiceMovie)) return;
  if (movie == nullptr) failOperation(kSelServiceMovie, err::invalidMovie);
}

}  // namespace orva::platform
