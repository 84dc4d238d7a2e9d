#include "platform/formats/sound_codecs.h"

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"
#include "platform/container/esds.h"
#include "platform/formats/sound_formats.h"

namespace orva::platform::formats {
namespace {

using container::AtomStep;
using container::ByteReader;

// ISO/IEC 14496-3 audio object type of MPEG-4 ALS.
constexpr uint32_t kAudioObjectTypeAls = 36;
// FLAC metadata: the STREAMINFO block's type and size.
constexpr uint8_t kFlacStreamInfo = 0;
constexpr uint32_t kFlacStreamInfoSize = 34;

// The STREAMINFO block of a 'dfLa' payload (version and flags, then FLAC metadata blocks, the
// first of them STREAMINFO), as libavcodec's FLAC decoder takes it.
bool flacStreamInfo(std::span<const uint8_t> dfLa, std::vector<uint8_t>& configuration) {
  ByteReader reader(dfLa);
  const uint32_t versionAndFlags = reader.u32();
  const uint8_t blockType = reader.u8() & 0x7F;
  const uint32_t blockSize = reader.u24();
  if (!reader.ok() || versionAndFlags != 0 || blockType != kFlacStreamInfo || blockSize != kFlacStreamInfoSize ||
      !reader.fits(1, kFlacStreamInfoSize))
    return false;
  const auto info = reader.rest().first(kFlacStreamInfoSize);
  configuration.assign(info.begin(), info.end());
  return true;
}

// The Ogg "OpusHead" header of a 'dOps' payload (the Opus in ISO files encapsulation): the same
// fields after the magic, with the version 1 instead of 0 and the pre-skip, input rate and gain
// little-endian instead of big-endian.
bool opusHead(std::span<const uint8_t> dOps, std::vector<uint8_t>& configuration) {
  ByteReader reader(dOps);
  const uint8_t version = reader.u8();
  const uint8_t channels = reader.u8();
  const uint16_t preSkip = reader.u16();
  const uint32_t inputRate = reader.u32();
  const uint16_t gain = reader.u16();
  const uint8_t mappingFamily = reader.u8();
  if (!reader.ok() || version != 0 || channels == 0) return false;
  configuration.assign({'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels});
  for (const int shift : {0, 8}) configuration.push_back(uint8_t(preSkip >> shift));
  for (const int shift : {0, 8, 16, 24}) configuration.push_back(uint8_t(inputRate >> shift));
  for (const int shift : {0, 8}) configuration.push_back(uint8_t(gain >> shift));
  configuration.push_back(mappingFamily);
  const auto mapping = reader.rest();  // the channel mapping table, when the family has one
  configuration.insert(configuration.end(), mapping.begin(), mapping.end());
  return true;
}

AVCodecID pcmDecoder(const SoundPacketGeometry& g) {
  const bool floatingPoint =
      g.format == fourCC("fl32") || g.format == fourCC("fl64") || (g.lpcmFlags & kLpcmFloat) != 0;
  const bool little = g.littleEndian;
  if (floatingPoint) {
    if (g.bitsPerSample == 32) return little ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F32BE;
    if (g.bitsPerSample == 64) return little ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F64BE;
    return AV_CODEC_ID_NONE;
  }
  switch (g.bitsPerSample) {
    case 8:
      if (g.format == fourCC("lpcm"))
        return (g.lpcmFlags & kLpcmSignedInteger) ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
      return g.format == fourCC("raw ") || g.format == fourCC("NONE") ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S8;
    case 16: return little ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE;
    case 24: return little ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE;
    case 32: return little ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

AVCodecID soundDecoderFor(const SoundPacketGeometry& geometry) {
  const SoundFormat* format = findSoundFormat(geometry.format);
  if (format == nullptr) return AV_CODEC_ID_NONE;
  if (format->kind == PacketKind::pcm && format->codec == AV_CODEC_ID_NONE) return pcmDecoder(geometry);
  return format->codec;
}

uint32_t soundDecoderChannels(AVCodecID codec, uint32_t describedChannels) {
  // AMR is mono, and libavcodec's AMR decoders refuse more channels; 3GP files state 2, the
  // channel count an ISO sound sample entry fixes whatever its stream holds.
  if (codec == AV_CODEC_ID_AMR_NB || codec == AV_CODEC_ID_AMR_WB) return 1;
  return describedChannels;
}

AVCodecID soundCodecOfEsds(uint8_t objectTypeIndication, std::span<const uint8_t> decoderSpecificInfo) {
  // ISO/IEC 14496-1 object types of MPEG-1 and MPEG-2 audio carry MP3 inside "mp4a".
  if (objectTypeIndication == 0x69 || objectTypeIndication == 0x6B) return AV_CODEC_ID_MP3;
  // ISO/IEC 14496-3 AudioSpecificConfig: a 5-bit audio object type, 31 escaping to 32 plus 6 bits.
  ByteReader reader(decoderSpecificInfo);
  const uint16_t leading = reader.u16();
  if (objectTypeIndication == 0x40 && reader.ok() && (leading >> 11) == 31 &&
      32 + ((leading >> 5) & 0x3F) == kAudioObjectTypeAls)
    return AV_CODEC_ID_MP4ALS;
  return AV_CODEC_ID_AAC;
}

Result soundDecoderSetup(const SoundPacketGeometry& source, std::span<const uint8_t> wave, SoundDecoderSetup& setup) {
  setup = SoundDecoderSetup{};
  setup.geometry = source;
  setup.codec = soundDecoderFor(source);
  const SoundFormat* row = findSoundFormat(source.format);
  const SoundConfiguration kind = row != nullptr ? row->configuration : SoundConfiguration::none;
  container::ChildAtoms children(wave, container::ListEnd::terminator);
  container::Atom atom;
  bool sawEsds = false;
  AtomStep step;
  while ((step = children.next(atom)) == AtomStep::atom) {
    switch (atom.type) {
      case fourCC("enda"):
        if (takesEnda(source.format)) {
          if (const auto littleEndian = endaLittleEndian(atom.whole)) {
            setup.geometry.littleEndian = *littleEndian;
            setup.codec = soundDecoderFor(setup.geometry);
            setup.used = true;
          }
        }
        break;
      case fourCC("esds"): {
        if (kind != SoundConfiguration::esds) break;
        sawEsds = true;
        container::EsdsConfiguration esds;
        if (!container::readEsds(atom.payload, esds)) return Result::badFormat;
        setup.codec = soundCodecOfEsds(esds.objectType, esds.decoderSpecificInfo);
        setup.configuration.assign(esds.decoderSpecificInfo.begin(), esds.decoderSpecificInfo.end());
        setup.used = true;
        break;
      }
      case fourCC("alac"):
        // The cookie, header included, is what the decoder expects; a stub of the sample entry
        // inside "wave" is shorter than one.
        if (kind == SoundConfiguration::alacCookie && atom.whole.size() >= 36) {
          setup.configuration.assign(atom.whole.begin(), atom.whole.end());
          setup.used = true;
        }
        break;
      case fourCC("dfLa"):
        if (kind != SoundConfiguration::dfLa) break;
        if (!flacStreamInfo(atom.payload, setup.configuration)) return Result::badFormat;
        setup.used = true;
        break;
      case fourCC("dOps"):
        if (kind != SoundConfiguration::dOps) break;
        if (!opusHead(atom.payload, setup.configuration)) return Result::badFormat;
        setup.used = true;
        break;
      case fourCC("glbl"):
        setup.configuration.assign(atom.payload.begin(), atom.payload.end());
        setup.used = true;
        break;
      default: break;
    }
  }
  if (kind == SoundConfiguration::wholeWave) {
    if (step != AtomStep::terminator) return Result::badFormat;
    // The decoder reads "frma" and "QDCA" itself: the whole payload, terminator included.
    const auto walked = wave.first(children.position());
    setup.configuration.assign(walked.begin(), walked.end());
    uint32_t frames = 0, packet = 0;
    if (source.framesPerPacket == 0 && qdcaGeometry(walked, frames, packet)) {
      if (frames > kLargestFramesPerPacket || packet > kLargestBytesPerPacket) return Result::badFormat;
      setup.geometry.framesPerPacket = frames;
      setup.geometry.bytesPerPacket = packet;
    }
    setup.used = true;
  }
  if (kind == SoundConfiguration::esds && !sawEsds) return Result::badFormat;
  return Result::ok;
}

}  // namespace orva::platform::formats
