// Which libavcodec decoder reads a video sample description's four-character code, and which of
// the description's extensions carries that decoder's configuration.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/formats/format_types.h"

namespace orva::platform::formats {

// Where a decoder's configuration (libavcodec's extradata) comes from.
enum class CodecConfiguration : uint8_t {
  none,              // in-band, or nothing needed
  esds,              // the decoder-specific info of an 'esds' extension (MPEG-4 systems)
  avcC,              // the payload of an 'avcC' extension
  hvcC,              // the payload of an 'hvcC' extension
  av1C,              // the payload of an 'av1C' extension
  dvc1,              // the payload of a 'dvc1' extension from its sequence header on (VC-1)
  wholeDescription,  // the entry from its format code on (Sorenson Video 3 looks for its 'SMI ')
};

struct VideoCodec {
  FourCC format = 0;
  AVCodecID codecId = AV_CODEC_ID_NONE;
  CodecConfiguration configuration = CodecConfiguration::none;
  // Depths 34, 36 and 40 mean a grey ramp palette; Cinepak instead decodes such pictures as grey
  // without a palette.
  bool greyDepthIsPalette = true;
};

// Whether the libavcodec we run on has a decoder for codec.
bool decoderExists(AVCodecID codec);

// The table entry for format, or null when no decoder is known for it.
const VideoCodec* findVideoCodec(FourCC format);

// The codec an 'esds' object type indication names, or AV_CODEC_ID_NONE for one we do not map
// (the four-character code's codec is then kept).
AVCodecID codecForObjectType(uint8_t objectTypeIndication);

}  // namespace orva::platform::formats
