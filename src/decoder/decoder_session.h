// The decoder session: opening a movie, the getters and Destroy.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::decoder {

// Allocates a zero-filled session with its slots, opens the movie at path and hands the session
// out through *session. On failure the half-built session is destroyed through the same routine
// as its Destroy slot, and *session is not written.
int32_t openDecoderSession(ORVA_DecoderSession** session, const ORVA_Char16* path, int32_t pixelFormat,
                           double startSeconds);

}  // namespace orva::decoder
