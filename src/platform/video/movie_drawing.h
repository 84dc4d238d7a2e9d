// Movie toolbox, the picture side: the movie's drawing destination, and drawing the picture at
// the movie's current time into it.
#pragma once

#include <cstdint>

#include "platform/movie/movies.h"
#include "platform/runtime/types.h"
#include "platform/video/offscreen.h"

namespace orva::platform {

constexpr Selector kSelServiceMovie = 0x00020005;
constexpr Selector kSelSetMovieDrawingDestination = 0x00020016;
constexpr Selector kSelUpdateMovie = 0x0002001F;

// The movie draws into the offscreen from now on.
void setMovieDrawingDestination(Movie movie, Offscreen offscreen, GraphicsDevice device);
// Draws the picture that shows at the movie's current time into its drawing destination,
// within the current clip. A picture that could not be decoded or drawn leaves the movie's last
// error (the others are drawn all the same); a track with nothing to draw does not.
void updateMovie(Movie movie);
// Finishes what updating started; drawing is complete when it returns.
void serviceMovie(Movie movie, int32_t timeLimit);

}  // namespace orva::platform
