// The encoder session: creating the output movie, and the session's slots.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::encoder {

// Allocates a session, checks the format, creates the output movie at path and hands the session
// out through *session. On failure the half-built session is destroyed and *session is not written.
int32_t createEncoderSession(ORVA_EncoderSession** session, const ORVA_Char16* path, const ORVA_EncodeFormat* format);

}  // namespace orva::encoder
