// The libavcodec decoder of each sound format of the table (sound_formats.h), and the
// configuration it takes from the atoms of a description's "wave" extension.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/formats/sound_descriptions.h"

namespace orva::platform::formats {

// The decoder for sound of that geometry; AV_CODEC_ID_NONE for a format or PCM layout that no
// decoder takes. PCM: 8-bit "raw " and "NONE" are unsigned, other 8-bit PCM signed ("lpcm" says
// which).
AVCodecID soundDecoderFor(const SoundPacketGeometry& geometry);

// The channels to open codec with, for sound described as having describedChannels.
uint32_t soundDecoderChannels(AVCodecID codec, uint32_t describedChannels);

// What the atoms of a "wave" extension (or the configuration atom kept beside the description,
// as copySoundDescriptionExtension hands it out) tell a decoder of source.
struct SoundDecoderSetup {
  SoundPacketGeometry geometry;        // source, with the byte order of an "enda" atom or the
                                       // packet geometry of a QDesign "QDCA" atom
  AVCodecID codec = AV_CODEC_ID_NONE;  // soundDecoderFor(geometry), or the codec an 'esds' names
  std::vector<uint8_t> configuration;  // libavcodec's extradata; empty when there is none
  bool used = false;                   // some atom said something to this format's decoder
};

// Reads the child atoms of wave (up to a terminator) for sound of geometry source. Result::badFormat
// for an 'esds', 'dfLa' or 'dOps' atom that does not parse, an "mp4a" without 'esds', QDesign
// atoms without a terminator, or a "QDCA" geometry past the limits of sound_formats.h.
Result soundDecoderSetup(const SoundPacketGeometry& source, std::span<const uint8_t> wave, SoundDecoderSetup& setup);

// The codec an 'esds' atom of sound names: MP3 for the MPEG-1 and MPEG-2 audio object types,
// MPEG-4 ALS for an AudioSpecificConfig of audio object type 36, AAC otherwise.
AVCodecID soundCodecOfEsds(uint8_t objectTypeIndication, std::span<const uint8_t> decoderSpecificInfo);

}  // namespace orva::platform::formats
