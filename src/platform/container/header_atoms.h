// Parsers of the header atoms of a movie and its tracks: each takes the atom's payload (the bytes
// after the atom header) and answers err::invalidMovie when the payload is too short for what the
// atom's version says it holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/types.h"

namespace orva::platform::container {

// 'mvhd', versions 0 and 1: the movie time scale and duration.
OSErr parseMovieHeader(std::span<const uint8_t> payload, Movie& movie);
// 'tkhd', versions 0 and 1: enabled flag, track id, matrix, width and height.
OSErr parseTrackHeader(std::span<const uint8_t> payload, Track& track);
// 'elst', versions 0 and 1: every entry, media times signed.
OSErr parseEditList(std::span<const uint8_t> payload, std::vector<Edit>& edits);
// 'mdhd', versions 0 and 1: the media time scale and duration.
OSErr parseMediaHeader(std::span<const uint8_t> payload, Track& track);
// 'hdlr': the component subtype, which is the media's handler type.
OSErr parseHandler(std::span<const uint8_t> payload, FourCC& handlerType);

}  // namespace orva::platform::container
