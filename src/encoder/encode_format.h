// The checks an ORVA_EncodeFormat must pass before anything is estimated or created.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::encoder {

// The largest frame side an MPEG-4 Part 2 stream can state (13 bits).
constexpr int32_t kLargestFrameSide = 8191;
constexpr double kHighestFrameRate = 1000;

// ORVA_OK, or ORVA_ERR_BAD_PARAMETER for the first check that fails, in this order: square
// pixels (exactly 1.0; a NaN fails), 16-bit sound, pixel format 1, at least one track enabled.
// The value checks apply to a disabled track too.
int32_t checkEncodeFormat(const ORVA_EncodeFormat& format);

// What a session can write, beyond those checks, for the tracks that are enabled: frame sides of
// 1 to kLargestFrameSide whose largest compressed frame, four times over, fits an int32 handle
// (up to 8191 x 5408), a frame rate above 0 and at most kHighestFrameRate that an int32 time
// scale can follow, host sound whose rate and channel count the sound converter takes.
// ORVA_OK or ORVA_ERR_BAD_PARAMETER.
int32_t checkWritable(const ORVA_EncodeFormat& format);
// Whether four of the largest compressed frame of that size fit an int32 handle.
bool compressedFramesFit(int32_t width, int32_t height);

}  // namespace orva::encoder
