// The "mp4v" video sample description a compression sequence hands out, in the layout a movie
// file's 'stsd' stores (big-endian; QuickTime File Format, "Video sample description", with the
// 'esds' extension of ISO/IEC 14496-14), so the movie writer can store it byte for byte and
// video_description.h reads it back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orva::platform::formats {

// What the elementary stream descriptor says about the stream's rates; 0 while unknown.
struct Mpeg4StreamRates {
  uint32_t bufferSizeBytes = 0;  // the decoder's buffer (24 bits)
  uint32_t maxBitRate = 0;       // bits per second
  uint32_t averageBitRate = 0;
};

struct Mpeg4DescriptionFields {
  int16_t width = 0;
  int16_t height = 0;
  int32_t temporalQuality = 0;  // 0 to 1023, as the compressor was asked
  int32_t spatialQuality = 0;
  std::span<const uint8_t> decoderSpecificInfo;  // the VOL headers (libavcodec's extradata)
  Mpeg4StreamRates rates;
};

// The whole sample description entry: its 86 fixed bytes (depth 24, no colour table) and an
// 'esds' atom holding an ES_Descriptor with a DecoderConfigDescriptor (visual MPEG-4, object
// type 0x20), the decoder-specific info and an SLConfigDescriptor (predefined 2).
std::vector<uint8_t> mpeg4VideoDescription(const Mpeg4DescriptionFields& fields);

// Rewrites the rates in a description made by mpeg4VideoDescription (its layout fixes where they
// are). False, and nothing written, when description is too short to be one.
bool rewriteMpeg4StreamRates(std::span<uint8_t> description, const Mpeg4StreamRates& rates);

}  // namespace orva::platform::formats
