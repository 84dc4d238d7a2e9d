#include "platform/formats/entry_codecs.h"

#include <vector>

#include "platform/formats/sound_codecs.h"
#include "platform/formats/sound_formats.h"
#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"

namespace orva::platform::formats {

AVCodecID videoCodecOfEntry(std::span<const uint8_t> entry) {
  VideoDescription description;
  if (readVideoDescription(entry, description) != Result::ok) return AV_CODEC_ID_NONE;
  const VideoCodec* codec = findVideoCodec(description.format);
  if (codec == nullptr) return AV_CODEC_ID_NONE;
  AVCodecID codecId = codec->codecId;
  decoderConfiguration(entry, description, *codec, codecId);
  return codecId;
}

AVCodecID soundCodecOfEntry(std::span<const uint8_t> entry) {
  // The decoder is handed the host layout and its "wave" extension; an entry that has no host
  // layout (a rate past 16.16) is told its geometry alone.
  std::vector<uint8_t> host;
  SoundPacketGeometry geometry;
  if (makeHostSoundDescription(entry, host) != Result::ok) {
    if (soundGeometryOfEntry(entry, geometry) != Result::ok) return AV_CODEC_ID_NONE;
    return soundDecoderFor(geometry);
  }
  if (soundGeometry(host.data(), host.size(), geometry) != Result::ok) {
    // A format whose packets only its configuration states is still that format's codec.
    DescriptionFields fields;
    if (readSoundEntryFields(entry, fields) != Result::ok) return AV_CODEC_ID_NONE;
    const SoundFormat* row = findSoundFormat(fields.format);
    return row != nullptr && row->kind != PacketKind::pcm ? row->codec : AV_CODEC_ID_NONE;
  }
  std::vector<uint8_t> wave;
  SoundDecoderSetup setup;
  if (soundDescriptionExtension(host, fourCC("wave"), wave) != Result::ok ||
      soundDecoderSetup(geometry, wave, setup) != Result::ok)
    return AV_CODEC_ID_NONE;
  return setup.codec;
}

}  // namespace orva::platform::formats
