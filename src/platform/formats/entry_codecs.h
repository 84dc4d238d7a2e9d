// The codec a sample description entry (as stored in a movie file) is decoded with, by the same
// rules the platform's picture and sound decoders follow, for those that only read the file (the
// host tool's track list).
#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace orva::platform::formats {

// The decoder of a video entry: its code's row, or the codec an 'esds' object type names.
// AV_CODEC_ID_NONE when the entry does not parse or no row names its code.
AVCodecID videoCodecOfEntry(std::span<const uint8_t> entry);

// The decoder of a sound entry: its format's row (PCM by its layout), or the codec the
// configuration atoms name ('esds' of "mp4a"). AV_CODEC_ID_NONE when the entry does not parse or
// its format is unknown.
AVCodecID soundCodecOfEntry(std::span<const uint8_t> entry);

}  // namespace orva::platform::formats
