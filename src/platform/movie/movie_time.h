// Movie toolbox: the movie's current time and the search for the next sample of a media type.
#pragma once

#include <cstdint>

#include "platform/movie/movies.h"
#include "platform/runtime/types.h"

namespace orva::platform {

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

}  // namespace orva::platform
