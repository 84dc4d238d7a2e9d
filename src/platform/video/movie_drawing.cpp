// Updating the movie: each enabled video track decodes the sample that shows at the movie's
// current time and draws it into the drawing destination, within the clip.
#include "platform/video/movie_drawing.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"
#include "platform/movie/movie_objects.h"
#include "platform/movie/track_timeline.h"
#include "platform/runtime/operation.h"
#include "platform/video/regions.h"
#include "platform/video/thread_budget.h"
#include "platform/video/track_picture_decoder.h"
#include "platform/video/track_samples.h"

namespace orva::platform {
namespace {

// What a movie may cost to draw (docs/video_pictures.md, "What a movie may cost"): decoders only
// for tracks with a picture to draw, at most this many, whose pictures together are at most this
// many times the movie box (the first one whatever its size), and libavcodec's and libswscale's
// threads for all of them from one budget.
constexpr size_t kMostTracksDrawn = 8;
constexpr int64_t kDrawnAreaPerBoxArea = 4;
constexpr int kMostDecoderThreads = 16;
// What one track asks of the budget, by its picture's area (docs/video_pictures.md, "Threads"):
// libavcodec's threads, one per fortieth of a 1080p picture (about 228x228), at least 2 and at
// most 8 (more frame threads hold more pictures' memory and decode no faster); libswscale's slice
// threads, one per quarter of a 1080p picture, at most 4. Both come from the process's budget
// too (thread_budget.h), which every session shares.
constexpr int64_t kAreaPerDecodingThread = 1920 * 1080 / 40;
constexpr int kMostDecodingThreads = 8;
constexpr int64_t kAreaPerDrawingThread = 1920 * 1080 / 4;
constexpr int kMostDrawingThreads = 4;

int threadBudget() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores == 0 ? 1 : int(cores), 1, kMostDecoderThreads);
}

// What the movie keeps for drawing: its destination, and what its tracks' decoders have taken.
struct MovieDrawing : Attachment {
  Offscreen destination = nullptr;
  size_t decoders = 0;
  int64_t pictureArea = 0;
  int threadsLeft = threadBudget();
};

// What a video track keeps for drawing: its decoder and the samples it reads.
struct TrackDrawing : Attachment {
  TrackDrawing(std::shared_ptr<const container::MovieFile> file, const container::Track& track,
               const container::SampleIndex& index, video::DecoderSettings settings, video::ThreadLease threads)
      : threads(std::move(threads)), samples(std::move(file), track, index), decoder(samples, settings) {}
  video::ThreadLease threads;  // given back after the decoder has ended its threads
  TrackSamples samples;
  video::TrackPictureDecoder decoder;
};

// The area of the picture a track's description states; nothing for a track that has no picture
// to draw (a format no decoder reads, a description that does not parse, a box that is empty or
// lies outside the destination).
std::optional<int64_t> drawablePictureArea(const TrackObject& track, uint32_t descriptionIndex, const Rect& bounds) {
  const Rect& box = track.box;
  if (box.right <= box.left || box.bottom <= box.top) return std::nullopt;
  if (box.right <= bounds.left || box.left >= bounds.right || box.bottom <= bounds.top || box.top >= bounds.bottom)
    return std::nullopt;
  const auto& descriptions = track.data->samples.descriptions;
  if (descriptionIndex < 1 || descriptionIndex > descriptions.size()) return std::nullopt;
  formats::VideoDescription description;
  if (formats::readVideoDescription(descriptions[descriptionIndex - 1].bytes, description) != formats::Result::ok)
    return std::nullopt;
  if (formats::findVideoCodec(description.format) == nullptr) return std::nullopt;
  // A picture whose size only its bitstream tells is counted at the size of its box.
  if (description.width > 0 && description.height > 0) return int64_t(description.width) * description.height;
  return int64_t(box.right - box.left) * int64_t(box.bottom - box.top);
}

// Gives the track a decoder when the movie's budget allows; false when the track is not drawn.
bool attachDecoder(MovieObject& movie, MovieDrawing& drawing, TrackObject& track, uint32_t sample,
                   const container::SampleIndex& index, const Rect& bounds) {
  const auto area = drawablePictureArea(track, index.location(sample).descriptionIndex, bounds);
  if (!area) return false;
  const int64_t boxArea = int64_t(movie.box.right - movie.box.left) * int64_t(movie.box.bottom - movie.box.top);
  if (drawing.decoders > 0 &&
      (drawing.decoders >= kMostTracksDrawn || drawing.pictureArea + *area > kDrawnAreaPerBoxArea * boxArea))
    return false;
  // The decoder's threads first, then the drawing's from what is left; one of each when nothing is.
  const int decoding = std::clamp(
      int(std::min<int64_t>((*area + kAreaPerDecodingThread - 1) / kAreaPerDecodingThread, kMostDecodingThreads)), 2,
      kMostDecodingThreads);
  const int drawingThreads =
      std::clamp(int(std::min<int64_t>(*area / kAreaPerDrawingThread, kMostDrawingThreads)), 1, kMostDrawingThreads);
  // The decoder's threads come from the process's budget; the drawing's when the drawer
  // first needs libswscale's slices (PictureDrawer).
  video::ThreadLease lease = video::ThreadLease::take(std::clamp(drawing.threadsLeft, 1, decoding), 1);
  video::DecoderSettings settings;
  settings.threadCount = lease.count();
  settings.drawingThreads = std::clamp(drawing.threadsLeft - settings.threadCount, 1, drawingThreads);
  track.drawing = std::make_unique<TrackDrawing>(movie.file, *track.data, index, settings, std::move(lease));
  drawing.threadsLeft -= settings.threadCount + (settings.drawingThreads > 1 ? settings.drawingThreads : 0);
  drawing.pictureArea += *area;
  ++drawing.decoders;
  return true;
}

// Whether a failure to show a picture is one the caller hears of: a picture that could be drawn
// and was not. A format without a decoder or a description that cannot be read (a 'path' vector
// track) has nothing to draw at all, and the other tracks still draw.
bool reportedDrawingFailure(OSErr result) {
  return result != err::noErr && result != err::noCodec && result != err::badFormat;
}

}  // namespace

void setMovieDrawingDestination(Movie movie, Offscreen offscreen, GraphicsDevice /*device*/) {
  if (operationRefusal(kSelSetMovieDrawingDestination)) return;
  if (movie == nullptr) return void(failOperation(kSelSetMovieDrawingDestination, err::invalidMovie));
  if (!movie->drawing) movie->drawing = std::make_unique<MovieDrawing>();
  static_cast<MovieDrawing&>(*movie->drawing).destination = offscreen;
}

void updateMovie(Movie movie) {
  if (operationRefusal(kSelUpdateMovie)) return;
  if (movie == nullptr) return void(failOperation(kSelUpdateMovie, err::invalidMovie));
  if (!movie->drawing) return;
  OffscreenObject* destination = static_cast<MovieDrawing&>(*movie->drawing).destination;
  // The movie draws into offscreens over caller memory, in either byte order; an offscreen made
  // for the compressor (storage of its own) is not a destination.
  if (destination == nullptr || destination->pixels == nullptr || destination->storage) return;
  const bool redFirst = destination->pixelFormat == kPixelFormat24RGB;
  if (!redFirst && destination->pixelFormat != kPixelFormat24BGR) return;
  auto& movieDrawing = static_cast<MovieDrawing&>(*movie->drawing);
  const RegionObject clip = currentClip();
  const Rect clipRect = clip.wide ? destination->bounds : clip.bounds;
  OSErr failure = err::noErr;
  for (const auto& track : movie->tracks) {
    if (!track->data->enabled || track->data->handlerType != kMediaTypeVideo) continue;
    TrackTimeline* timeline = track->timeline();
    if (timeline == nullptr) continue;
    const auto sample = timeline->sampleShowingAt(movie->currentExact);
    if (!sample) continue;
    if (!track->drawing &&
        !attachDecoder(*movie, movieDrawing, *track, *sample, *track->media.sampleIndex(), destination->bounds))
      continue;
    auto& drawing = static_cast<TrackDrawing&>(*track->drawing);
    // The track's box is already its rectangle after the matrix; the picture is turned into it.
    const auto drawCurrent = [&] {
      return drawing.decoder.draw(destination->pixels, destination->rowBytes, destination->bounds, track->box, clipRect,
                                  video::orientationOfMatrix(track->data->matrix),
                                  redFirst ? video::PixelOrder::redGreenBlue : video::PixelOrder::blueGreenRed);
    };
    const int64_t shownBefore = drawing.decoder.currentSample();
    OSErr result = drawing.decoder.showSample(*sample);
    if (result == err::noErr) {
      result = drawCurrent();
    } else if (result == err::codecFailed && drawing.decoder.hasPicture() &&
               drawing.decoder.currentSample() != shownBefore) {
      // A sample whose picture could not be decoded may leave an earlier sample's picture current
      // in place of the one drawn before (after a jump): that one is drawn, and the failure stays.
      if (const OSErr drawn = drawCurrent()) result = drawn;
    }
    if (failure == err::noErr && reportedDrawingFailure(result)) failure = result;
  }
  // The other tracks are drawn all the same; the first failure is the movie's last error.
  if (failure != err::noErr) failOperation(kSelUpdateMovie, failure);
}

void serviceMovie(Movie movie, int32_t /*timeLimit*/) {
  // Drawing is synchronous: updating the movie has already finished it.
  if (operationRefusal(kSelServiceMovie)) return;
  if (movie == nullptr) failOperation(kSelServiceMovie, err::invalidMovie);
}

}  // namespace orva::platform
