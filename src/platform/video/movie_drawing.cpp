// Updating the movie: each enabled video track decodes the sample that shows at the movie's
// current time and draws it into the drawing destination, within the clip.
#include "platform/video/movie_drawing.h"

#include "platform/movie/movie_objects.h"
#include "platform/movie/track_timeline.h"
#include "platform/runtime/operation.h"
#include "platform/video/regions.h"
#include "platform/video/track_picture_decoder.h"
#include "platform/video/track_samples.h"

namespace orva::platform {
namespace {

// What the movie keeps for drawing: its destination.
struct MovieDrawing : Attachment {
  Offscreen destination = nullptr;
};

// What a video track keeps for drawing: its decoder and the samples it reads.
struct TrackDrawing : Attachment {
  TrackDrawing(std::shared_ptr<const container::MovieFile> file, const container::Track& track,
               const container::SampleIndex& index)
      : samples(std::move(file), track, index), decoder(samples) {}
  TrackSamples samples;
  video::TrackPictureDecoder decoder;
};

}  // namespace

void setMovieDrawingDestination(Movie movie, Offscreen offscreen, GraphicsDevice /*device*/) {
  if (enterOperation(kSelSetMovieDrawingDestination)) return;
  if (movie == nullptr) return void(failOperation(kSelSetMovieDrawingDestination, err::invalidMovie));
  if (!movie->drawing) movie->drawing = std::make_unique<MovieDrawing>();
  static_cast<MovieDrawing&>(*movie->drawing).destination = offscreen;
}

void updateMovie(Movie movie) {
  if (enterOperation(kSelUpdateMovie)) return;
  if (movie == nullptr) return void(failOperation(kSelUpdateMovie, err::invalidMovie));
  if (!movie->drawing) return;
  OffscreenObject* destination = static_cast<MovieDrawing&>(*movie->drawing).destination;
  // The movie draws in "24BG" only; an offscreen made for the compressor is not a destination.
  if (destination == nullptr || destination->pixels == nullptr || destination->pixelFormat != kPixelFormat24BGR) return;
  const RegionObject clip = currentClip();
  const Rect clipRect = clip.wide ? destination->bounds : clip.bounds;
  for (const auto& track : movie->tracks) {
    if (!track->data->enabled || track->data->handlerType != kMediaTypeVideo) continue;
    TrackTimeline* timeline = track->timeline();
    if (timeline == nullptr) continue;
    const auto sample = timeline->sampleShowingAt(movie->currentExact);
    if (!sample) continue;
    if (!track->drawing)
      track->drawing = std::make_unique<TrackDrawing>(movie->file, *track->data, *track->media.sampleIndex());
    auto& drawing = static_cast<TrackDrawing&>(*track->drawing);
    if (drawing.decoder.showSample(*sample) != err::noErr) continue;
    // The track's box is already its rectangle after the matrix; the picture is turned into it.
    drawing.decoder.draw(destination->pixels, destination->rowBytes, destination->bounds, track->box, clipRect,
                         video::orientationOfMatrix(track->data->matrix));
  }
}

void serviceMovie(Movie movie, int32_t /*timeLimit*/) {
  // Drawing is synchronous: updating the movie has already finished it.
  if (enterOperation(kSelServiceMovie)) return;
  if (movie == nullptr) failOperation(kSelServiceMovie, err::invalidMovie);
}

}  // namespace orva::platform
