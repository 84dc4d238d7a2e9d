// The checks an ORVA_EncodeFormat must pass before anything is estimated or created.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::encoder {

// ORVA_OK, or ORVA_ERR_BAD_PARAMETER for the first check that fails, in this order: square
// pixels (exactly 1.0; a NaN fails), 16-bit sound, pixel format 1, at least one track enabled.
// The value checks apply to a disabled track too.
int32_t checkEncodeFormat(const ORVA_EncodeFormat& format);

}  // namespace orva::encoder
