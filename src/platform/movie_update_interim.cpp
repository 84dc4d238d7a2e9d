// Interim until the picture decoder lands: updating draws nothing.
#include "platform/movie_drawing.h"
#include "platform/movie_objects.h"
#include "platform/operation.h"
#include "platform/track_timeline.h"
namespace orva::platform {
struct TrackDrawing {};
TrackPictures::TrackPictures() = default;
TrackPictures::~TrackPictures() = default;
void updateMovie(Movie movie) {
  if (enterOperation(kSelUpdateMovie)) return;
  (void)movie;
}
}  // namespace orva::platform
