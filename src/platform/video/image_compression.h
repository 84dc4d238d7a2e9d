// Image compression manager: compressor look-up and the bound of a compressed frame. Compression
// sequences are declared beside it.
#pragma once

#include <cstdint>

#include "platform/runtime/types.h"
#include "platform/video/offscreen.h"

namespace orva::platform {

constexpr Selector kSelMaxCompressionSize = 0x00030004;
constexpr Selector kSelFindCompressor = 0x00030023;

constexpr FourCC kCodecMpeg4Video = fourCC("mp4v");

// Looks up a compressor for codecType (specifier 0: any). Stores a non-zero compressor value in
// *compressor when one is installed; err::noCodec (and 0) when none is. decompressor may be null.
OSErr findCompressor(FourCC codecType, int32_t specifier, int32_t* compressor, int32_t* decompressor);

// The most bytes one frame of srcRect can take when a compression sequence compresses it to
// codecType ("mp4v" only; colorDepth, quality and codec do not change the bound, see
// mpeg4FrameSizeBound). err::paramErr for a null argument, an empty srcRect or a bound beyond
// int32; err::noCodec for another codec type.
OSErr maxCompressionSize(PixMap src, const Rect* srcRect, int16_t colorDepth, int32_t quality, FourCC codecType,
                         int32_t codec, int32_t* size);

}  // namespace orva::platform
