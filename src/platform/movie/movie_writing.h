// Movie toolbox, write side: a movie file made for writing, tracks and media added to its movie,
// samples whose data goes to the file at once, and the movie atom written beside the media data.
#pragma once

#include <cstdint>

#include "platform/movie/movies.h"
#include "platform/runtime/file_specs.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelBeginMediaEdits = 0x00020072;
constexpr Selector kSelEndMediaEdits = 0x00020073;
constexpr Selector kSelAddMediaSample = 0x0002007C;
constexpr Selector kSelAddMovieToFile = 0x000200D7;
constexpr Selector kSelInsertMediaIntoTrack = 0x00020183;
constexpr Selector kSelNewMovieTrack = 0x00020188;
constexpr Selector kSelNewTrackMedia = 0x0002018E;
constexpr Selector kSelCreateMovieFile = 0x00020191;

// Creation flag: an existing file of that name is replaced at once. Without it an existing file
// is refused with err::duplicateFile.
constexpr int32_t kCreateMovieFileReplacing = int32_t(0x80000000u);
// Creation flag: the movie lives in the file's data fork (always so here).
constexpr int32_t kCreateMovieFileDataForkOnly = 0x10000000;
// Sample flag: the sample is not a sync sample.
constexpr int16_t kSampleNotSync = 1;

// Creates the file spec names and an empty movie (time scale 600) to be written into it; the
// file's media data begins at once. *fileRef and *movie receive the two. err::fileNotFound when a
// folder of the path is missing, err::permissionErr when it cannot be written, err::ioErr.
OSErr createMovieFile(const FileSpec* spec, FourCC creator, int16_t scriptTag, int32_t flags, int16_t* fileRef,
                      Movie* movie);
// Writes the movie atom into the open file, after the media data. *resourceId (may be null) is
// -1 on entry for a movie in the file's data, and is left as it is; name must be null.
OSErr addMovieToFile(Movie movie, int16_t fileRef, int16_t* resourceId, const char* name);

// A new enabled track of the written movie, width and height 16.16, volume 8.8. Null, and the
// error as the last movie-toolbox error, when it cannot be made.
Track newMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume);
// The track's media, of that type and time scale, its data in the movie's own file (dataRef must
// be null). Null, and the error as the last movie-toolbox error, when it cannot be made.
Media newTrackMedia(Track track, FourCC mediaType, TimeScale timeScale, Handle dataRef, FourCC dataRefType);
OSErr beginMediaEdits(Media media);
OSErr endMediaEdits(Media media);
// Adds sampleCount samples of durationPerSample each whose size bytes lie at offset in data: the
// bytes go to the file's media data at once. description is the samples' sample description:
// for sound in the host layout (movie/sound_descriptions.h), otherwise as stored in a file.
// Samples of one description added back to back share a chunk. sampleFlags: kSampleNotSync or 0.
// *sampleTime (may be null) receives the media time of the first sample added.
OSErr addMediaSample(Media media, Handle data, int32_t offset, int32_t size, TimeValue durationPerSample,
                     Handle description, int32_t sampleCount, int16_t sampleFlags, TimeValue* sampleTime);
// Adds an edit that plays the media from mediaTime for mediaDuration at rate, at trackStart (an
// empty edit fills any gap before it).
OSErr insertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration, Fixed rate);

}  // namespace orva::platform
