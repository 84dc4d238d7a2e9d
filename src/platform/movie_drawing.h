// Movie toolbox, the picture side: the movie's current time, the search for the next video
// sample, and drawing the picture at the current time into the drawing destination.
#pragma once

#include <cstdint>

#include "platform/movies.h"
#include "platform/types.h"

namespace orva::platform {

constexpr Selector kSelServiceMovie = 0x00020005;
constexpr Selector kSelUpdateMovie = 0x0002001F;
constexpr Selector kSelSetMovieTime = 0x0002003D;
constexpr Selector kSelNextInterestingTime = 0x0002010E;

// Flag of the search: the next time a media sample begins.
constexpr int16_t kNextMediaSample = 1;

// The first movie time after startTime (strictly) at which a sample of one of the media types
// begins to show, over every enabled track of those types, through each track's edit list and in
// presentation order; -1 in *found when none follows. rate and duration are not used.
void nextInterestingTime(Movie movie, int16_t flags, int16_t mediaTypeCount, const FourCC* mediaTypes,
                         TimeValue startTime, Fixed rate, TimeValue* found, TimeValue* duration);
void setMovieTime(Movie movie, TimeValue time);
// Draws the picture that shows at the movie's current time into its drawing destination,
// within the current clip.
void updateMovie(Movie movie);
// Finishes what updating started; drawing is complete when it returns.
void serviceMovie(Movie movie, int32_t timeLimit);

}  // namespace orva::platform
