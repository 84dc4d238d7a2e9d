/*
 * Builds a new movie in a file step by step: the file is created with an empty movie, a track is
 * added and given its media, editing begins, samples are added, stretches of the media are placed
 * in the track, and the movie is added to the file. Sample bytes go to the file as they arrive,
 * while the tables that describe them grow in memory until addMovieToFile hands them to the
 * writer. The file itself stays open until its reference is closed.
 */
#include "platform/movie/movie_writing.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>

#include "platform/formats/stored_sound_description.h"
#include "platform/movie/container_results.h"
#include "platform/movie/format_results.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_objects.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// A movie time unit is 1/600 of a second, so a frame at 24, 25 or 30 per second is a whole number
// of units: 25, 24 or 20.
constexpr TimeScale kWrittenMovieTimeScale = 600;

// Gives null for a null track and for one that is not being written, so callers need a single test
// to refuse both.
TrackObject* writtenTrack(Track track) { return track != nullptr && track->written ? track : nullptr; }
MediaObject* writtenMedia(Media media) { return media != nullptr && media->writing ? media : nullptr; }

// The stored bytes of a sample description handed over in a handle: sound in the host layout
// becomes its stored entry; others are stored as they come, and must state their own size.
OSErr storedDescription(const container::Track& track, Handle description, std::vector<uint8_t>& stored) {
  const int32_t size = handleSize(description);
  // This also turns away an empty handle before its bytes are looked at.
  if (size < 16) return err::badFormat;
  const std::span<const uint8_t> bytes(*description, size_t(size));
  if (track.handlerType == kMediaTypeSound) return toOSErr(formats::makeStoredSoundDescription(bytes, stored));
  // The size is stored big-endian in the first four bytes.
  const uint32_t stated = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  if (stated < 16 || stated > uint32_t(size)) return err::badFormat;
  // Bytes after the stated size are dropped: a handle of 100 bytes that states 86 is stored as 86.
  stored.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(stated));
  return err::noErr;
}

// The 1-based index of the description among the media's, added when it is new.
OSErr descriptionIndexOf(container::SampleTableBuilder& samples, std::vector<uint8_t>&& stored, uint32_t& index) {
  const auto& descriptions = samples.table().descriptions;
  // Runs from the newest description to the oldest. Indexes count from 1, so with three
  // descriptions the first one compared is element 2, whose index is 3.
  for (size_t i = descriptions.size(); i-- > 0;) {
    if (descriptions[i].bytes != stored) continue;
    index = uint32_t(i + 1);
    return err::noErr;
  }
  container::SampleDescription added;
  // The format is the big-endian number in bytes 4 to 7. It has to be read before stored is moved
  // away below.
  added.format = uint32_t(stored[4]) << 24 | uint32_t(stored[5]) << 16 | uint32_t(stored[6]) << 8 | stored[7];
  added.dataReferenceIndex = 1;
  added.bytes = std::move(stored);
  // A description whose entry header is not its own is the caller's mistake.
  if (samples.addDescription(std::move(added), index) != container::Result::ok) return err::badFormat;
  return err::noErr;
}

// Media time units to movie time units, rounded to the nearest.
int64_t toMovieTime(int64_t mediaTime, uint32_t mediaTimeScale, uint32_t movieTimeScale) {
  // A media without a time scale gives 0 instead of a division by zero.
  if (mediaTimeScale == 0) return 0;
  // For example, 1001 units at 30000 per second become 20.02 units at 600, rounded to 20.
  return int64_t(std::llround(double(mediaTime) * double(movieTimeScale) / double(mediaTimeScale)));
}

// The time of writing as movie headers date things: seconds since midnight, January 1, 1904, UTC
// (2082844800 seconds before the Unix epoch). 0, the header's "no date", if the clock fails.
uint64_t secondsSince1904() {
  constexpr uint64_t kUnixEpochSince1904 = 2082844800;
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : uint64_t(now) + kUnixEpochSince1904;
}

// The sum of the track's edits, empty ones included, in movie time units. Since edits are only
// appended, it is also the time at which the next one begins.
int64_t trackDurationInMovie(const container::Track& track) {
  int64_t total = 0;
  for (const container::Edit& edit : track.edits) total += edit.segmentDuration;
  return total;
}

}  // namespace

OSErr createMovieFile(const FileSpec* spec, FourCC /*creator*/, int16_t /*scriptTag*/, int32_t flags, int16_t* fileRef,
                      Movie* movie) {
  if (fileRef) *fileRef = 0;
  if (movie) *movie = nullptr;
  if (const OSErr e = operationRefusal(kSelCreateMovieFile)) return e;
  if (spec == nullptr || fileRef == nullptr || movie == nullptr || spec->path.empty())
    return failOperation(kSelCreateMovieFile, err::paramErr);
  // The probe goes out of scope before the file is created, so its own hold on the path has ended
  // by then.
  if ((flags & kCreateMovieFileReplacing) == 0) {
    container::MovieFile existing;
    if (existing.open(spec->path, false) == container::Result::ok)
      return failOperation(kSelCreateMovieFile, err::duplicateFile);
  }
  auto made = std::unique_ptr<MovieObject>(new (std::nothrow) MovieObject);
  if (!made) return failOperation(kSelCreateMovieFile, err::memFull);
  made->model.timeScale = kWrittenMovieTimeScale;
  made->output = std::make_shared<container::MovieFileWriter>();
  if (const OSErr e = toOSErr(made->output->create(spec->path))) return failOperation(kSelCreateMovieFile, e);
  // The movie and the reference share one writer, which is how addMovieToFile can tell that a
  // reference belongs to the movie. Until the release below, made still owns the movie object and
  // frees it on failure.
  if (const OSErr e = referMovieFileWriter(made->output, fileRef)) return failOperation(kSelCreateMovieFile, e);
  *movie = made.release();
  return err::noErr;
}

OSErr addMovieToFile(Movie movie, int16_t fileRef, int16_t* /*resourceId*/, const char* name) {
  if (const OSErr e = operationRefusal(kSelAddMovieToFile)) return e;
  if (movie == nullptr || name != nullptr) return failOperation(kSelAddMovieToFile, err::paramErr);
  const auto writer = movieFileWriterForReference(fileRef);
  // The sample tables hold offsets into the movie's own output, so they would be meaningless in
  // another file.
  if (writer == nullptr || writer != movie->output) return failOperation(kSelAddMovieToFile, err::paramErr);
  container::Movie stored;
  stored.timeScale = movie->model.timeScale;
  stored.creationTime = stored.modificationTime = secondsSince1904();
  std::vector<std::vector<container::AddedBlock>> blocks;
  for (const auto& track : movie->tracks) {
    if (!track->written) continue;
    // A track that never got a sample has no description to store, and readers refuse a table
    // without one: it is left out.
    if (!track->media.writing || track->media.writing->samples.table().descriptions.empty()) continue;
    // The track's own data does not hold the sample table, which lives in the media's builder; the
    // two are joined in a copy, and the movie's objects stay as they are.
    container::Track copy = *track->written;
    copy.samples = track->media.writing->samples.table();
    // The movie lasts as long as its longest track: tracks of 1200 and 1500 units give 1500.
    stored.duration = std::max<uint64_t>(stored.duration, uint64_t(trackDurationInMovie(copy)));
    stored.tracks.push_back(std::move(copy));
    // Pushed together with the track, so that blocks and stored.tracks run in parallel; a track
    // that is skipped must be skipped in both.
    blocks.push_back(track->media.writing->blocks);
  }
  if (const OSErr e = toOSErr(writer->addInterleavedMovie(std::move(stored), blocks)))
    return failOperation(kSelAddMovieToFile, e);
  return err::noErr;
}

Track newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume) {
  if (operationRefusal(kSelNewMovieTrack)) return nullptr;
  if (movie == nullptr || !movie->output)
    return failOperationAnswering(kSelNewMovieTrack, err::invalidMovie, Track{nullptr});
  if (movie->tracks.size() >= size_t(std::numeric_limits<int16_t>::max()))
    return failOperationAnswering(kSelNewMovieTrack, err::paramErr, Track{nullptr});
  auto track = std::make_unique<TrackObject>();
  track->written = std::make_unique<container::Track>();
  container::Track& data = *track->written;
  // Ids follow the order of creation, starting at 1.
  data.trackId = uint32_t(movie->tracks.size() + 1);
  data.enabled = true;
  data.width = width;
  data.height = height;
  data.volume = volume;
  track->movie = movie;
  track->data = &data;
  // addMediaSample gets from the media to the track's data and the movie's output through these
  // back pointers, so both must be set before the media is handed out.
  track->media.track = track.get();
  // Width and height are 16.16 fixed point, and the shift keeps the whole part: 0x01400000 becomes
  // 320.
  track->box = Rect{0, 0, int16_t(height >> 16), int16_t(width >> 16)};
  movie->tracks.push_back(std::move(track));
  // The vector holds pointers to the tracks, so the address returned stays valid when later tracks
  // make the vector grow.
  return movie->tracks.back().get();
}

Media newTrackMedia(Track track, FourCC mediaType, TimeScale timeScale, Handle dataRef, FourCC /*dataRefType*/) {
  if (operationRefusal(kSelNewTrackMedia)) return nullptr;
  TrackObject* written = writtenTrack(track);
  if (written == nullptr) return failOperationAnswering(kSelNewTrackMedia, err::invalidTrack, Media{nullptr});
  // The media data goes to the movie's own file; other data references are not written.
  if (dataRef != nullptr || timeScale <= 0 || written->media.writing)
    return failOperationAnswering(kSelNewTrackMedia, err::paramErr, Media{nullptr});
  written->written->handlerType = mediaType;
  written->written->mediaTimeScale = uint32_t(timeScale);
  // From here on writtenMedia accepts this media, and a second call for the same track is refused.
  // Editing starts out false, so samples have to wait for beginMediaEdits.
  written->media.writing = std::make_unique<MediaWriting>();
  return &written->media;
}

OSErr beginMediaEdits(Media media) {
  if (const OSErr e = operationRefusal(kSelBeginMediaEdits)) return e;
  if (writtenMedia(media) == nullptr) return failOperation(kSelBeginMediaEdits, err::invalidMedia);
  media->writing->editing = true;
  return err::noErr;
}

OSErr endMediaEdits(Media media) {
  if (const OSErr e = operationRefusal(kSelEndMediaEdits)) return e;
  if (writtenMedia(media) == nullptr) return failOperation(kSelEndMediaEdits, err::invalidMedia);
  // Only the flag changes: samples are already in the file and the table when addMediaSample
  // returns.
  media->writing->editing = false;
  return err::noErr;
}

OSErr addMediaSample(Media media, Handle data, int32_t offset, int32_t size, TimeValue durationPerSample,
                     Handle description, int32_t sampleCount, int16_t sampleFlags, TimeValue* sampleTime) {
  if (const OSErr e = operationRefusal(kSelAddMediaSample)) return e;
  if (writtenMedia(media) == nullptr) return failOperation(kSelAddMediaSample, err::invalidMedia);
  if (!media->writing->editing) return failOperation(kSelAddMediaSample, err::paramErr);
  // A sampleCount of at least 1 also keeps the division for the sample size below from dividing by
  // zero.
  if (data == nullptr || description == nullptr || offset < 0 || size < 0 || durationPerSample < 0 || sampleCount < 1)
    return failOperation(kSelAddMediaSample, err::paramErr);
  // Added in 64 bits, because offset and size can each be near the 32-bit limit and their sum
  // would overflow.
  if (int64_t(offset) + size > handleSize(data)) return failOperation(kSelAddMediaSample, err::paramErr);
  container::Track& track = *media->track->written;
  const int64_t addedDuration = int64_t(durationPerSample) * sampleCount;
  // The media's whole duration is kept within 32 bits, so that the start of each block added can
  // be reported as a sample time.
  if (track.mediaDuration + uint64_t(addedDuration) > uint64_t(std::numeric_limits<int32_t>::max()))
    return failOperation(kSelAddMediaSample, err::paramErr);

  MediaWriting& writing = *media->writing;
  const std::span<const uint8_t> given(*description, size_t(std::max(handleSize(description), 0)));
  // Index 0 means that no description has been taken yet, since real ones count from 1. The
  // comparison is with the bytes as the caller gave them, not with their stored form, which can
  // differ for sound.
  if (writing.lastDescriptionIndex == 0 ||
      !std::equal(given.begin(), given.end(), writing.lastDescription.begin(), writing.lastDescription.end())) {
    std::vector<uint8_t> stored;
    if (const OSErr e = storedDescription(track, description, stored)) return failOperation(kSelAddMediaSample, e);
    uint32_t index = 0;
    if (const OSErr e = descriptionIndexOf(writing.samples, std::move(stored), index))
      return failOperation(kSelAddMediaSample, e);
    // Remembered only after the conversion and the table have both accepted it, so a refused
    // description is examined again next time.
    writing.lastDescription.assign(given.begin(), given.end());
    writing.lastDescriptionIndex = index;
  }
  const uint32_t descriptionIndex = writing.lastDescriptionIndex;

  uint64_t fileOffset = 0;
  const auto bytes = std::span<const uint8_t>(*data + offset, size_t(size));
  // The bytes are written first because the table entry needs the file offset this call gives
  // back. If writing fails, no sample has been added to the table.
  if (const OSErr e = toOSErr(media->track->movie->output->appendMediaData(bytes, fileOffset)))
    return failOperation(kSelAddMediaSample, e);
  // Samples that share their bytes evenly have a size each; frames of compressed sound, which
  // come in packets, count one unit each, as sound tables store them.
  const uint32_t sampleSize = uint32_t(size) % uint32_t(sampleCount) == 0 ? uint32_t(size) / uint32_t(sampleCount) : 1;
  // 4096 bytes in 1024 samples give a size of 4 each, while 417 bytes in 1152 samples do not
  // divide evenly and give 1. The flag marks samples that are not sync samples, so it is inverted
  // for the table.
  if (const OSErr e =
          toOSErr(media->writing->samples.add(fileOffset, sampleSize, uint32_t(durationPerSample), descriptionIndex,
                                              (sampleFlags & kSampleNotSync) == 0, uint32_t(sampleCount))))
    return failOperation(kSelAddMediaSample, e);
  // Each block added is a chunk of its own until the movie is added to its file, where blocks are
  // grouped into the chunks of an interleaved movie.
  media->writing->samples.endChunk();
  // A block records the bytes and the duration of the whole call, not of one sample.
  media->writing->blocks.push_back(
      {fileOffset, uint64_t(size), uint32_t(sampleCount), uint64_t(addedDuration), descriptionIndex});
  // The new samples begin where the media ended so far, so this is read before the duration grows:
  // adding 100 units to a media of 500 reports 500 and leaves 600.
  if (sampleTime) *sampleTime = TimeValue(track.mediaDuration);
  track.mediaDuration += uint64_t(addedDuration);
  return err::noErr;
}

OSErr insertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed rate) {
  if (const OSErr e = operationRefusal(kSelInsertMediaIntoTrack)) return e;
  TrackObject* written = writtenTrack(track);
  if (written == nullptr) return failOperation(kSelInsertMediaIntoTrack, err::invalidTrack);
  // The stretch must lie within the samples already added, so samples come before the edits that
  // show them. The sum is made in 64 bits so that it cannot overflow.
  if (trackStart < 0 || mediaTime < 0 || mediaDuration < 0 || rate <= 0 ||
      int64_t(mediaTime) + mediaDuration > int64_t(written->written->mediaDuration))
    return failOperation(kSelInsertMediaIntoTrack, err::paramErr);
  // An empty stretch succeeds and leaves no edit behind.
  if (mediaDuration == 0) return err::noErr;
  container::Track& data = *written->written;
  const uint32_t movieTimeScale = written->movie->model.timeScale;
  const int64_t end = trackDurationInMovie(data);
  // Edits are only appended: the track is made from its start to its end.
  if (trackStart < end) return failOperation(kSelInsertMediaIntoTrack, err::paramErr);
  // A gap is filled with an empty edit, marked by the media time -1 and played at rate 1.0. With
  // the track ending at 600 and trackStart 900, it lasts 300 units.
  if (trackStart > end) data.edits.push_back(container::Edit{trackStart - end, -1, 0x00010000});
  const int64_t segment = toMovieTime(mediaDuration, data.mediaTimeScale, movieTimeScale);
  // The length is in movie time units but the start stays in media time units: 90000 units of a
  // media at 90000 per second become a segment of 600.
  data.edits.push_back(container::Edit{segment, mediaTime, rate});
  return err::noErr;
}

}  // namespace orva::platform
