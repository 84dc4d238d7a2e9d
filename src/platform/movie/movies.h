// Movie toolbox, read side: movies made from movie files, their tracks and media.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

struct MovieObject;
struct TrackObject;
struct MediaObject;
using Movie = MovieObject*;
using Track = TrackObject*;
using Media = MediaObject*;

constexpr Selector kSelDisposeMovie = 0x00020023;
constexpr Selector kSelMovieTimeScale = 0x00020029;
constexpr Selector kSelMovieDuration = 0x0002002B;
constexpr Selector kSelMovieTrackCount = 0x0002003F;
constexpr Selector kSelTrackOffset = 0x0002004C;
constexpr Selector kSelTrackMedia = 0x00020062;
constexpr Selector kSelMediaTimeScale = 0x00020068;
constexpr Selector kSelMediaDuration = 0x0002006A;
constexpr Selector kSelMediaType = 0x0002006F;
constexpr Selector kSelNewMovieFromFile = 0x000200F0;
constexpr Selector kSelMovieBox = 0x000200F9;
constexpr Selector kSelMovieTrackByIndex = 0x00020117;
// Our own addition to the movie toolbox's operations (no other caller uses this number).
constexpr Selector kSelTrackMediaStart = 0x00020401;
constexpr Selector kSelTrackMediaEnd = 0x00020405;

constexpr FourCC kMediaTypeVideo = fourCC("vide");
constexpr FourCC kMediaTypeSound = fourCC("soun");

// Makes the movie stored in the open file. *resourceId is the id of the movie in the file (0
// for the first); name must be null; flags are accepted as given. err::invalidMovie for a file
// without a readable movie, and for one cut short before the first sample of every track that
// has samples (nothing in it plays).
OSErr newMovieFromFile(Movie* movie, int16_t fileRef, int16_t* resourceId, const char* name, int16_t flags,
                       void* reserved);
void disposeMovie(Movie movie);

// The union of the boxes of the enabled visual tracks, each after its matrix; an empty box for a
// movie without one. Its top-left corner need not be 0,0.
void movieBox(Movie movie, Rect* box);
// Duration and time scale from the movie header; the last movie-toolbox error tells failure.
TimeValue movieDuration(Movie movie);
TimeScale movieTimeScale(Movie movie);
int32_t movieTrackCount(Movie movie);
// Tracks in file order, from 1; null (err::invalidTrack) outside the range.
Track movieTrackByIndex(Movie movie, int32_t index);
Media trackMedia(Track track);
// The media's handler type ("vide", "soun", ...); name and creator may be null and are left as
// they are.
void mediaType(Media media, FourCC* type, char* name, FourCC* creator);
TimeScale mediaTimeScale(Media media);
TimeValue mediaDuration(Media media);
// Leading empty edits of the track's edit list, in movie time units (0 without an edit list).
TimeValue trackOffset(Track track);
// The media time at which the track starts to play: the media time of its first edit that is not
// empty, in media time units (0 without an edit list). Writers put the codec's priming there,
// such as the 1024 frames an AAC encoder adds in front of the sound.
TimeValue trackMediaStart(Track track);
// The media time at which the track stops playing: the latest end of an edit that plays its
// media (its media time plus its length in media time units, at its rate), and never past the
// media's duration; the media's duration without an edit list. Writers end the edit before the
// last packet's padding (an AAC encoder's last frame). Our own addition.
TimeValue trackMediaEnd(Track track);

}  // namespace orva::platform
