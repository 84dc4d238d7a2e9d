// Updating the movie: each enabled video track decodes the sample that shows at the movie's
// current time and draws it into the drawing destination, within the clip.
#include "platform/movie_drawing.h"
#include "platform/movie_objects.h"
#include "platform/offscreen.h"
#include "platform/operation.h"
#include "platform/regions.h"
#include "platform/track_samples.h"
#include "platform/track_timeline.h"
#include "platform/video/track_picture_decoder.h"

namespace orva::platform {

// The decoder is built on samples, so samples must be declared first: members are initialized in
// declaration order and destroyed in reverse.
struct TrackDrawing {
  TrackDrawing(std::shared_ptr<const container::MovieFile> file, const container::Track& track,
               const container::SampleIndex& index)
      : samples(std::move(file), track, index), decoder(samples) {}
  TrackSamples samples;
  video::TrackPictureDecoder decoder;
};

// Defined here, where TrackDrawing and TrackTimeline are complete, as the unique_ptr members need
// that to delete them.
TrackPictures::TrackPictures() = default;
TrackPictures::~TrackPictures() = default;

void updateMovie(Movie movie) {
  if (enterOperation(kSelUpdateMovie)) return;
  if (movie == nullptr) return void(failOperation(kSelUpdateMovie, err::invalidMovie));
  OffscreenObject* destination = movie->destination;
  if (destination == nullptr || destination->pixels == nullptr) return;
  const RegionObject clip = currentClip();
  // A wide clip sets no limit of its own, so the destination's bounds take its place.
  const Rect clipRect = clip.wide ? destination->bounds : clip.bounds;
  for (const auto& track : movie->tracks) {
    if (!track->data->enabled || track->data->handlerType != kMediaTypeVideo) continue;
    TrackPictures* pictures = track->pictures();
    if (pictures == nullptr) continue;
    // The exact time matters: for a sample starting at 100.4, the rounded 100 would still show the
    // one before.
    const auto sample = pictures->timeline->sampleShowingAt(movie->currentExact);
    if (!sample) continue;
    // The index can be dereferenced because pictures() returns non-null only after finding one.
    // The decoder is kept for later updates.
    if (!pictures->drawing)
      pictures->drawing = std::make_unique<TrackDrawing>(movie->file, *track->data, *track->media.sampleIndex());
    // A sample that fails to decode skips this track only; the others still draw.
    if (pictures->drawing->decoder.showSample(*sample) != err::noErr) continue;
    pictures->drawing->decoder.draw(destination->pixels, destination->rowBytes, destination->bounds, track->box, clipRect);
  }
}

}  // namespace orva::platform
