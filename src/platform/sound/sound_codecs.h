// The libavcodec decoder of each sound format the movie toolbox knows (movie/sound_formats.h).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/movie/sound_descriptions.h"

namespace orva::platform::sound {

// The decoder for sound of that geometry; AV_CODEC_ID_NONE for a format or PCM layout that no
// decoder takes. PCM: 8-bit "raw " is unsigned, other 8-bit PCM signed ("lpcm" says which).
AVCodecID soundDecoderFor(const SoundPacketGeometry& geometry);

// The channels to open codec with, for sound described as having describedChannels.
uint32_t soundDecoderChannels(AVCodecID codec, uint32_t describedChannels);

}  // namespace orva::platform::sound
