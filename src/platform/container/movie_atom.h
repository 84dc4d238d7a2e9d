// Parser of a movie atom ('moov') into a Movie: the movie header and each track's header, edit
// list, media header, handler and sample tables. A movie atom that holds a compressed header is
// inflated and parsed in its place.
#pragma once

#include <cstdint>
#include <span>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// payload: the bytes after the 'moov' header. Result::malformed when the atom is malformed or
// lacks a movie header; Result::outOfMemory when inflating a compressed header runs out of memory.
Result parseMovieAtom(std::span<const uint8_t> payload, Movie& movie);

}  // namespace orva::platform::container
