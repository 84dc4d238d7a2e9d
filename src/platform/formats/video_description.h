// A video sample description entry as stored in a movie file, read through a bounded reader:
// the fields the picture engine needs, the palette of an indexed depth, and the decoder
// configuration its extensions carry.
//
// File layout (QuickTime File Format, "Video sample description"; offsets from the entry's first
// byte, big-endian): 0 size, 4 format, 8 reserved (6), 14 data reference index, 16 version,
// 18 revision, 20 vendor, 24 temporal quality, 28 spatial quality, 32 int16 width, 34 int16
// height, 36 horizontal and 40 vertical resolution (16.16), 44 data size, 48 frame count,
// 50 compressor name (32-byte Pascal string), 82 int16 depth, 84 int16 colour table ID, 86 the
// colour table when the ID is 0 and the depth indexed, then the extension atoms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/formats/format_types.h"
#include "platform/formats/mac_palettes.h"
#include "platform/formats/video_codecs.h"

namespace orva::platform::formats {

namespace video_layout {
constexpr size_t kWidth = 32;
constexpr size_t kHeight = 34;
constexpr size_t kDepth = 82;
constexpr size_t kColorTableId = 84;
constexpr size_t kFixedSize = 86;  // where the colour table or the extensions begin
}  // namespace video_layout

// Pictures larger than this in either direction are refused before a decoder sees them.
constexpr int32_t kMaxPictureDimension = 16384;

struct VideoDescription {
  FourCC format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;  // as stored: 1-32, or 33-40 for the grey depths
  int32_t colorTableId = 0;
  std::span<const uint8_t> extensions;  // the extension atoms, after any colour table
};

// Reads the fixed fields of entry and finds where its extensions begin. Result::badFormat when the
// entry is shorter than the fixed fields or than its stated size, the picture is larger than
// kMaxPictureDimension, or an in-description colour table is cut short. A width or height of 0
// is kept: decoders that read the size from their bitstream still work.
Result readVideoDescription(std::span<const uint8_t> entry, VideoDescription& description);

// Whether depth (as stored) means an indexed picture; bitsPerPixel is 1, 2, 4 or 8 then.
bool isIndexedDepth(int32_t depth, int32_t& bitsPerPixel);

// The palette for an indexed description: its own colour table (ID 0), the grey ramp of a grey
// depth, or the standard table for the depth. False for a depth that has no palette (or a grey
// depth that codec decodes without one).
bool descriptionPalette(std::span<const uint8_t> entry, const VideoDescription& description, const VideoCodec& codec,
                        Palette& palette);

// The payload of the first extension atom of that type, or an empty span. Extension atoms are
// walked as the container walks any atom's children; a header that is cut short or runs past the
// entry (some writers end the list with a zero terminator or stray bytes) ends the walk.
std::span<const uint8_t> findExtension(std::span<const uint8_t> extensions, FourCC type);

// The decoder configuration (libavcodec's extradata) that codec takes from this description, or
// an empty span when there is none; codecId may be changed by an 'esds' object type.
std::span<const uint8_t> decoderConfiguration(std::span<const uint8_t> entry, const VideoDescription& description,
                                              const VideoCodec& codec, AVCodecID& codecId);

}  // namespace orva::platform::formats
