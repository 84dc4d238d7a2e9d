// Compressed movie headers: a movie atom that holds only a 'cmov' atom, whose 'dcom' names the
// compression method and whose 'cmvd' holds the uncompressed size and the compressed movie atom.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/container/container_types.h"

namespace orva::platform::container {

// No real compressed header comes near this; a stated size above it is refused unread.
constexpr uint32_t kMaxInflatedMovieBytes = 64u << 20;

// Inflates the compressed movie header held by the payload of a 'cmov' atom into the bytes it
// replaces (a whole movie atom, header included). Result::malformed when 'dcom' or 'cmvd' is
// missing or malformed, the method is not 'zlib', the stated size is above the cap or more than
// deflate could have produced from the data, the data is corrupt or cut short, or it inflates to
// more or fewer bytes than stated. Result::outOfMemory when zlib cannot get memory.
Result inflateCompressedMovie(std::span<const uint8_t> cmovPayload, std::vector<uint8_t>& movieAtom);

}  // namespace orva::platform::container
