/*
 * Opens a movie file as a tree of objects and answers questions about the movie, its tracks and
 * their media. newMovieFromFile reads the file into a model, then builds a track object for each
 * model track that points back into the model and keeps its box and offset, worked out once. The
 * Movie, Track and Media values handed out are plain pointers into that tree, so disposeMovie ends
 * them together. Each toolbox operation first asks operationRefusal whether it may run, then
 * checks its pointers, and reports trouble through failOperation or failOperationAnswering.
 */
#include "platform/movie/movies.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "platform/movie/container_results.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_objects.h"
#include "platform/runtime/operation.h"
#include "platform/runtime/truncate.h"

namespace orva::platform {
namespace {

// Times in the model are unsigned; one above INT64_MAX is held there, so that the cast cannot turn
// it negative.
TimeValue clampToTimeValue(uint64_t value) { return TimeValue(std::min<uint64_t>(value, uint64_t(INT64_MAX))); }

// Rounds to the nearest pixel, then holds the result to 16 bits: 40000.2 becomes 32767. NaN is
// answered first because lround has no defined value for it.
int16_t clampToCoordinate(double value) {
  if (std::isnan(value)) return 0;
  return int16_t(std::clamp(std::lround(value), long(INT16_MIN), long(INT16_MAX)));
}

// Only the empty edits before the first edit that plays count; a later one is a gap inside the
// track. Durations of 300 (empty), 900 (playing) and 100 (empty) give 300. A negative duration
// adds nothing.
int64_t leadingEmptyEdits(const container::Track& track) {
  int64_t offset = 0;
  for (const container::Edit& edit : track.edits) {
    if (edit.mediaTime != -1) break;
    offset += std::max<int64_t>(edit.segmentDuration, 0);
  }
  return offset;
}

// Visual tracks take part in the movie box; sound, hint and other tracks without a picture do not.
bool isVisual(const container::Track& track) {
  return track.enabled && track.width > 0 && track.height > 0 && track.handlerType != kMediaTypeSound &&
         track.handlerType != fourCC("hint") && track.handlerType != fourCC("tmcd");
}

// The track's box (0, 0, width, height) after its matrix, as whole pixels.
Rect transformedBox(const container::Track& track) {
  // The matrix is stored row by row in nine values; the third column (2, 5 and 8) takes no part
  // here. 65536 stands for 1.0.
  const double a = track.matrix[0] / 65536.0, b = track.matrix[1] / 65536.0;
  const double c = track.matrix[3] / 65536.0, d = track.matrix[4] / 65536.0;
  const double tx = track.matrix[6] / 65536.0, ty = track.matrix[7] / 65536.0;
  const double w = track.width / 65536.0, h = track.height / 65536.0;
  const double xs[4] = {0, w, 0, w};
  const double ys[4] = {0, 0, h, h};
  // The sides start inside out, so the first corner sets all four. Every corner is needed, since a
  // rotation can make any of them the outermost: a quarter turn with a = 0, b = 1, c = -1, d = 0
  // takes 640 by 480 to x from -480 to 0 and y from 0 to 640.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const double x = a * xs[i] + c * ys[i] + tx;
    const double y = b * xs[i] + d * ys[i] + ty;
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  return Rect{clampToCoordinate(top), clampToCoordinate(left), clampToCoordinate(bottom), clampToCoordinate(right)};
}

Rect unionOfVisualTracks(const container::Movie& movie) {
  bool any = false;
  Rect box;
  for (const container::Track& track : movie.tracks) {
    if (!isVisual(track)) continue;
    const Rect r = transformedBox(track);
    // A box without area shows nothing, yet its position would still stretch the union.
    if (r.right <= r.left || r.bottom <= r.top) continue;
    // The first box is taken as it is. Merging it with the initial box would pull the origin into
    // the union, although the movie's corner may lie elsewhere.
    if (!any) {
      box = r;
      any = true;
      continue;
    }
    box.top = std::min(box.top, r.top);
    box.left = std::min(box.left, r.left);
    box.bottom = std::max(box.bottom, r.bottom);
    box.right = std::max(box.right, r.right);
  }
  return box;
}

// Whether the track has samples whose first one lies wholly in a file of fileSize bytes.
bool firstSampleInFile(const container::Track& track, uint64_t fileSize) {
  const container::SampleTable& table = track.samples;
  if (table.sampleCount == 0 || table.chunkOffsets.empty() || table.sampleToChunk.empty()) return false;
  // A constant size of 0 means that the samples have sizes of their own, listed in the table.
  const uint64_t size = table.constantSampleSize != 0 ? table.constantSampleSize
                        : table.sampleSizes.empty()   ? 0
                                                      : table.sampleSizes.front();
  // Chunk numbers count from 1, so 0 is invalid and the lookup below subtracts one.
  const uint64_t chunk = table.sampleToChunk.front().firstChunk;
  if (chunk == 0 || chunk > table.chunkOffsets.size()) return false;
  const uint64_t start = table.chunkOffsets[chunk - 1];
  // The start is compared first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. In a file of 1000 bytes a sample at 900 fits with 100 bytes but not with 101.
  return start <= fileSize && size <= fileSize - start;
}

// A file cut short before the first sample of every track that has samples (a download that
// stopped) holds nothing that plays.
bool cutBeforeEverySample(const container::Movie& movie, uint64_t fileSize) {
  bool anySamples = false;
  for (const container::Track& track : movie.tracks) {
    if (track.samples.sampleCount == 0) continue;
    anySamples = true;
    if (firstSampleInFile(track, fileSize)) return false;
  }
  // False when no track has samples, so an empty movie is not taken for one cut short.
  return anySamples;
}

}  // namespace

// The index is built at the first call and kept. indexTried_ is set before the build, so a sample
// table that fails is not tried again and the answer stays null. Sound goes through soundIndex
// instead. The pointer refers to storage inside this object and must not outlive it.
const container::SampleIndex* MediaObject::sampleIndex() {
  if (track->data->handlerType == kMediaTypeSound) return soundIndex();
  if (!indexTried_) {
    indexTried_ = true;
    index_ = container::SampleIndex::build(track->data->samples);
  }
  return index_ ? &*index_ : nullptr;
}

// made owns the half-built movie until the release at the end, so an error return on the way frees
// it and leaves *movie null. *resourceId is written only on success.
OSErr newMovieFromFile(Movie* movie, int16_t fileRef, int16_t* resourceId, const char* name, int16_t /*flags*/,
                       void* /*reserved*/) {
  if (movie) *movie = nullptr;
  if (const OSErr e = operationRefusal(kSelNewMovieFromFile)) return e;
  if (movie == nullptr || name != nullptr) return failOperation(kSelNewMovieFromFile, err::paramErr);
  // The file holds one movie, so 1, 0 and negative ids all lead to it; only larger ids are
  // refused.
  if (resourceId != nullptr && *resourceId > 1) return failOperation(kSelNewMovieFromFile, err::invalidMovie);
  auto file = movieFileForReference(fileRef);
  if (file == nullptr) return failOperation(kSelNewMovieFromFile, err::paramErr);
  auto made = std::unique_ptr<MovieObject>(new (std::nothrow) MovieObject);
  if (!made) return failOperation(kSelNewMovieFromFile, err::memFull);
  if (const OSErr e = toOSErr(container::readMovie(*file, made->model))) return failOperation(kSelNewMovieFromFile, e);
  if (cutBeforeEverySample(made->model, file->size())) return failOperation(kSelNewMovieFromFile, err::invalidMovie);
  // The file is handed over only after its size has been used above.
  made->file = std::move(file);
  made->tracks.reserve(made->model.tracks.size());
  // Each track object keeps the address of its model track, so the elements of model.tracks must
  // not move while track objects point at them.
  for (const container::Track& data : made->model.tracks) {
    auto track = std::make_unique<TrackObject>();
    track->movie = made.get();
    track->data = &data;
    track->media.track = track.get();
    track->offset = leadingEmptyEdits(data);
    track->box = transformedBox(data);
    made->tracks.push_back(std::move(track));
  }
  made->box = unionOfVisualTracks(made->model);
  if (resourceId != nullptr) *resourceId = 1;
  *movie = made.release();
  return err::noErr;
}

// Takes ownership back and frees the tree. Track and Media pointers taken from this movie are
// dangling afterwards; a null movie is accepted.
void disposeMovie(Movie movie) {
  if (operationRefusal(kSelDisposeMovie)) return;
  std::unique_ptr<MovieObject> owned(movie);
}

void movieBox(Movie movie, Rect* box) {
  if (operationRefusal(kSelMovieBox)) return;
  if (movie == nullptr || box == nullptr) {
    failOperation(kSelMovieBox, err::invalidMovie);
    return;
  }
  *box = movie->box;
}

TimeValue movieDuration(Movie movie) {
  if (operationRefusal(kSelMovieDuration)) return 0;
  if (movie == nullptr) return failOperationAnswering(kSelMovieDuration, err::invalidMovie, 0);
  return clampToTimeValue(movie->model.duration);
}

TimeScale movieTimeScale(Movie movie) {
  if (operationRefusal(kSelMovieTimeScale)) return 0;
  if (movie == nullptr) return failOperationAnswering(kSelMovieTimeScale, err::invalidMovie, 0);
  // A movie header without a time scale makes every time meaningless.
  if (movie->model.timeScale == 0 || movie->model.timeScale > uint32_t(INT32_MAX))
    return failOperationAnswering(kSelMovieTimeScale, err::invalidMovie, 0);
  return TimeScale(movie->model.timeScale);
}

int32_t movieTrackCount(Movie movie) {
  if (operationRefusal(kSelMovieTrackCount)) return 0;
  if (movie == nullptr) return failOperationAnswering(kSelMovieTrackCount, err::invalidMovie, 0);
  return int32_t(std::min<size_t>(movie->tracks.size(), INT32_MAX));
}

Track movieTrackByIndex(Movie movie, int32_t index) {
  if (operationRefusal(kSelMovieTrackByIndex)) return nullptr;
  if (movie == nullptr) return failOperationAnswering(kSelMovieTrackByIndex, err::invalidMovie, nullptr);
  // The test for less than 1 comes first, so a negative index never reaches the cast to an
  // unsigned type.
  if (index < 1 || size_t(index) > movie->tracks.size())
    return failOperationAnswering(kSelMovieTrackByIndex, err::invalidTrack, nullptr);
  return movie->tracks[size_t(index) - 1].get();
}

Media trackMedia(Track track) {
  if (operationRefusal(kSelTrackMedia)) return nullptr;
  if (track == nullptr) return failOperationAnswering(kSelTrackMedia, err::invalidTrack, nullptr);
  // The media is a member of the track object: it is the same pointer at each call and lives as
  // long as the track.
  return &track->media;
}

void mediaType(Media media, FourCC* type, char* /*name*/, FourCC* /*creator*/) {
  if (operationRefusal(kSelMediaType)) return;
  if (media == nullptr || type == nullptr) {
    failOperation(kSelMediaType, err::invalidMedia);
    return;
  }
  *type = media->track->data->handlerType;
}

TimeScale mediaTimeScale(Media media) {
  if (operationRefusal(kSelMediaTimeScale)) return 0;
  if (media == nullptr) return failOperationAnswering(kSelMediaTimeScale, err::invalidMedia, 0);
  const uint32_t scale = media->track->data->mediaTimeScale;
  // Callers divide by the scale, so 0 is an error rather than an answer; a value above INT32_MAX
  // is refused as well.
  if (scale == 0 || scale > uint32_t(INT32_MAX))
    return failOperationAnswering(kSelMediaTimeScale, err::invalidMedia, 0);
  return TimeScale(scale);
}

TimeValue mediaDuration(Media media) {
  if (operationRefusal(kSelMediaDuration)) return 0;
  if (media == nullptr) return failOperationAnswering(kSelMediaDuration, err::invalidMedia, 0);
  return clampToTimeValue(media->track->data->mediaDuration);
}

TimeValue trackMediaStart(Track track) {
  if (operationRefusal(kSelTrackMediaStart)) return 0;
  if (track == nullptr) return failOperationAnswering(kSelTrackMediaStart, err::invalidTrack, 0);
  // Empty edits carry a media time of -1 and are passed over: an empty edit followed by one at
  // 1024 gives 1024.
  for (const container::Edit& edit : track->data->edits)
    if (edit.mediaTime >= 0) return edit.mediaTime;
  return 0;
}

// Converts each playing edit's length from movie units to media units and keeps the furthest end.
// With a movie scale of 600, a media scale of 44100 and rate 1.0, an edit at 1024 lasting 1200
// units covers 1200 * 44100 / 600 = 88200 and ends at 89224.
TimeValue trackMediaEnd(Track track) {
  if (operationRefusal(kSelTrackMediaEnd)) return 0;
  if (track == nullptr) return failOperationAnswering(kSelTrackMediaEnd, err::invalidTrack, 0);
  const container::Track& data = *track->data;
  const double mediaDuration = double(data.mediaDuration);
  const uint32_t movieTimeScale = track->movie->model.timeScale;
  bool edited = false;
  double end = 0;
  for (const container::Edit& edit : data.edits) {
    // Empty edits and edits that do not run forward set no end. If there are no others, the whole
    // media duration is the answer.
    if (edit.mediaTime < 0 || edit.mediaRate <= 0) continue;
    // Without a movie time scale the length cannot be converted, and the division below would be
    // by zero.
    if (movieTimeScale == 0) return clampToTimeValue(data.mediaDuration);
    edited = true;
    // Worked in double because the product of duration and scale could overflow 64 bits. The rate
    // is 16.16: at 2.0 an edit uses up twice as much media.
    const double length = double(std::max<int64_t>(edit.segmentDuration, 0)) * double(data.mediaTimeScale) /
                          double(movieTimeScale) * (double(edit.mediaRate) / 65536.0);
    end = std::max(end, double(edit.mediaTime) + length);
  }
  if (!edited) return clampToTimeValue(data.mediaDuration);
  // Rounded up so that a partly played last unit is kept: 73.5 becomes 74.
  return truncateToInt64(std::ceil(std::min(end, mediaDuration)));
}

TimeValue trackOffset(Track track) {
  if (operationRefusal(kSelTrackOffset)) return 0;
  if (track == nullptr) return failOperationAnswering(kSelTrackOffset, err::invalidTrack, 0);
  return track->offset;
}

}  // namespace orva::platform
