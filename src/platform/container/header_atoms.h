// Parsers of the header atoms of a movie and its tracks: each takes the atom's payload (the bytes
// after the atom header) and answers Result::malformed when the payload is too short for what the
// atom's version says it holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// 'mvhd', versions 0 and 1: the movie time scale and duration.
Result parseMovieHeader(std::span<const uint8_t> payload, Movie& movie);
// 'tkhd', versions 0 and 1: enabled flag, track id, volume, matrix, width and height.
Result parseTrackHeader(std::span<const uint8_t> payload, Track& track);
// 'elst', versions 0 and 1: every entry, media times signed.
Result parseEditList(std::span<const uint8_t> payload, std::vector<Edit>& edits);
// 'mdhd', versions 0 and 1: the media time scale and duration.
Result parseMediaHeader(std::span<const uint8_t> payload, Track& track);
// 'hdlr': the component subtype, which is the media's handler type.
Result parseHandler(std::span<const uint8_t> payload, FourCC& handlerType);

}  // namespace orva::platform::container
