// Image compression manager: compressor look-up. Compression sequences are declared beside it.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelFindCompressor = 0x00030023;

constexpr FourCC kCodecMpeg4Video = fourCC("mp4v");

// Looks up a compressor for codecType (specifier 0: any). Stores a non-zero compressor value in
// *compressor when one is installed; err::noCodec (and 0) when none is. decompressor may be null.
OSErr findCompressor(FourCC codecType, int32_t specifier, int32_t* compressor, int32_t* decompressor);

}  // namespace orva::platform
