// The encoder session: creating the output movie, and the session's slots.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::encoder {

// Allocates a zero-filled session with its slots, checks the format, creates the output movie
// file at path and hands the session out through *session. On failure the half-built session is
// destroyed through the same routine as its Destroy slot, and *session is not written.
// ORVA_ERR_BAD_PARAMETER (nothing converted or created) for a format that fails the checks or
// that the session could not write (checkWritable). ORVA_ERR_FAILED when the path cannot be
// converted, ORVA_ERR_CREATE_FILE when the file cannot be created.
int32_t createEncoderSession(ORVA_EncoderSession** session, const ORVA_Char16* path, const ORVA_EncodeFormat* format);

}  // namespace orva::encoder
