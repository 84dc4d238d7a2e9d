// Type-level work of the encoder before a run: adjusting host formats and estimating sizes.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::encoder {

// bitsPerSample becomes 16; rate and channels stay (the sound pass converts any of them).
int32_t adjustAudioFormat(ORVA_AudioFormat& format);
// Square pixels (the frame is stretched along the longer side; an aspect that is not a positive
// finite number is taken as square), then even width and height of 2 to 8190, and a frame that
// keeps its shape where it would be too large for the video pass: sizes Create takes.
int32_t adjustVideoFormat(ORVA_VideoFormat& format);
// Size in bytes of the file for format and duration; ORVA_ERR_BAD_PARAMETER (and nothing
// written) for a format that fails the checks. paddedSize may be null.
int32_t estimateSize(int64_t& size, const ORVA_EncodeFormat& format, double seconds, int32_t mode, int64_t* paddedSize);

// Bytes the container adds around the media data in every estimate.
constexpr int64_t kContainerOverhead = 10000;

// a + b, held at the ends of the range instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b);

}  // namespace orva::encoder
