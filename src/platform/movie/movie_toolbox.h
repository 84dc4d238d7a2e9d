// Movie toolbox: its own start and stop, and the last-error query. The movie, track and media
// operations are declared in the headers beside this one.
#pragma once

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelStartMovieToolbox = 0x00020001;
constexpr Selector kSelStopMovieToolbox = 0x00020002;
constexpr Selector kSelLastMovieToolboxError = 0x00020003;

OSErr startMovieToolbox();
void stopMovieToolbox();
// The result of the thread's last movie-toolbox operation; reading it changes nothing.
OSErr movieToolboxError();

}  // namespace orva::platform
