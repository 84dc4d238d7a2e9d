/*
 * Chooses the libavcodec decoder for a sound format and adjusts the channel count for it. A fixed
 * table is searched by four-character code first; a format missing there is looked up with
 * findSoundFormat and, if its kind is PCM, pcmDecoder derives the decoder from sample width, byte
 * order and number type. AV_CODEC_ID_NONE means no decoder was found.
 */
#include "platform/sound/sound_codecs.h"

#include <array>

#include "platform/movie/sound_formats.h"

namespace orva::platform::sound {
namespace {

struct FormatDecoder {
  FourCC format = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
};

// MP3 in a Windows wave format tag: 'm', 's', 0, 0x55.
constexpr FourCC kMsMp3 = 0x6D730055;

// A code listed here never reaches pcmDecoder, whatever its geometry says. Codes must be unique to
// have effect, since the first match wins, but several may share a decoder, as the two MP3 rows
// do.
constexpr std::array kDecoders = {
    FormatDecoder{fourCC("ulaw"), AV_CODEC_ID_PCM_MULAW}, FormatDecoder{fourCC("alaw"), AV_CODEC_ID_PCM_ALAW},
    FormatDecoder{fourCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT}, FormatDecoder{fourCC("MAC3"), AV_CODEC_ID_MACE3},
    FormatDecoder{fourCC("MAC6"), AV_CODEC_ID_MACE6},     FormatDecoder{fourCC("agsm"), AV_CODEC_ID_GSM},
    FormatDecoder{fourCC("QDM2"), AV_CODEC_ID_QDM2},      FormatDecoder{fourCC("QDMC"), AV_CODEC_ID_QDMC},
    FormatDecoder{fourCC("Qclp"), AV_CODEC_ID_QCELP},     FormatDecoder{fourCC("mp4a"), AV_CODEC_ID_AAC},
    FormatDecoder{fourCC("alac"), AV_CODEC_ID_ALAC},      FormatDecoder{fourCC(".mp3"), AV_CODEC_ID_MP3},
    FormatDecoder{kMsMp3, AV_CODEC_ID_MP3},             FormatDecoder{fourCC(".mp2"), AV_CODEC_ID_MP2},
    FormatDecoder{fourCC("samr"), AV_CODEC_ID_AMR_NB},    FormatDecoder{fourCC("sawb"), AV_CODEC_ID_AMR_WB},
    FormatDecoder{fourCC("ac-3"), AV_CODEC_ID_AC3},       FormatDecoder{fourCC("ec-3"), AV_CODEC_ID_EAC3},
    FormatDecoder{fourCC("dtsc"), AV_CODEC_ID_DTS},
};

AVCodecID pcmDecoder(const SoundPacketGeometry& g) {
  // The format code settles this for fl32 and fl64; other formats need the flag.
  const bool floatingPoint = g.format == fourCC("fl32") || g.format == fourCC("fl64") || (g.lpcmFlags & kLpcmFloat) != 0;
  const bool little = g.littleEndian;
  if (floatingPoint) {
    // Width comes from bitsPerSample even for fl32 and fl64, so fl32 described with 16 bits gets
    // no decoder.
    if (g.bitsPerSample == 32) return little ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F32BE;
    if (g.bitsPerSample == 64) return little ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F64BE;
    return AV_CODEC_ID_NONE;
  }
  switch (g.bitsPerSample) {
    // A single byte has no byte order, so only signedness matters: lpcm states it in a flag, 'raw
    // ' is unsigned and other PCM formats are taken as signed.
    case 8:
      if (g.format == fourCC("lpcm")) return (g.lpcmFlags & kLpcmSignedInteger) ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
      return g.format == fourCC("raw ") ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S8;
    case 16: return little ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE;
    case 24: return little ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE;
    case 32: return little ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

AVCodecID soundDecoderFor(const SoundPacketGeometry& geometry) {
  for (const FormatDecoder& row : kDecoders)
    if (row.format == geometry.format) return row.codec;
  const SoundFormat* format = findSoundFormat(geometry.format);
  if (format != nullptr && format->kind == PacketKind::pcm) return pcmDecoder(geometry);
  return AV_CODEC_ID_NONE;
}

uint32_t soundDecoderChannels(AVCodecID codec, uint32_t describedChannels) {
  // AMR is mono, and libavcodec's AMR decoders refuse more channels; 3GP files state 2, the
  // channel count an ISO sound sample entry fixes whatever its stream holds.
  if (codec == AV_CODEC_ID_AMR_NB || codec == AV_CODEC_ID_AMR_WB) return 1;
  // Other codecs keep the described count unchanged, zero included.
  return describedChannels;
}

}  // namespace orva::platform::sound
