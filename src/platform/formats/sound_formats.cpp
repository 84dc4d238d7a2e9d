/*
 * Turns the fields of one sound sample description into a packet geometry, using a constant table
 * of what is known about each format code. resolveGeometry drives the work: it finds the row with
 * findSoundFormat, takes the packet kind from it, or from the description when there is no row,
 * and fills the geometry in the branch of that kind. The small atom readers supply what the fixed
 * fields lack, a byte order or packet sizes, and report an absent or short atom so that the row's
 * default stays in force. Apart from the table nothing is shared between calls, so they may come
 * in any order.
 */
#include "platform/formats/sound_formats.h"

#include <array>
#include <cmath>

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"

namespace orva::platform::formats {
namespace {

using container::ByteReader;
using container::ListEnd;

// The result is a view into list, so it lives no longer than the caller's bytes.
std::span<const uint8_t> payloadOf(std::span<const uint8_t> list, FourCC type) {
  return container::findChildPayload(list, type, ListEnd::terminator);
}

// MP3 in a Windows wave format tag: 'm', 's', 0, 0x55; and the same bytes in the opposite order,
// as some MPEG-4 writers stored it.
constexpr FourCC kMsMp3 = 0x6D730055;
// Codes are compared as whole 32-bit values, so the bytes 0x55, 0, 's', 'm' need a code and a row
// of their own.
constexpr FourCC kMsMp3Reversed = 0x5500736D;

using enum PacketKind;
using enum SoundConfiguration;

// Every sample-entry code of a sound format that libavcodec decodes, with the codec libavformat's
// movie demuxer gives it (tests/formats walks that mapping); PCM's codec follows from its layout.
constexpr std::array kFormats = {
    // PCM.
    SoundFormat{fourCC("raw "), pcm, 8, false, 1, 0},
    SoundFormat{fourCC("NONE"), pcm, 0, false, 1, 0},
    SoundFormat{fourCC("twos"), pcm, 0, false, 1, 0},
    SoundFormat{fourCC("sowt"), pcm, 0, true, 1, 0},
    SoundFormat{fourCC("in24"), pcm, 24, false, 1, 0},
    SoundFormat{fourCC("in32"), pcm, 32, false, 1, 0},
    SoundFormat{fourCC("fl32"), pcm, 32, false, 1, 0},
    SoundFormat{fourCC("fl64"), pcm, 64, false, 1, 0},
    SoundFormat{fourCC("lpcm"), pcm, 0, false, 1, 0},
    // ISO/IEC 23003-5 integer PCM: its "pcmC" atom gives the byte order.
    SoundFormat{fourCC("ipcm"), pcm, 0, false, 1, 0},
    SoundFormat{fourCC("ulaw"), pcm, 8, false, 1, 0, AV_CODEC_ID_PCM_MULAW},
    SoundFormat{fourCC("alaw"), pcm, 8, false, 1, 0, AV_CODEC_ID_PCM_ALAW},
    // Packets fixed by the codec.
    SoundFormat{fourCC("ima4"), codecFixed, 0, false, 64, 34, AV_CODEC_ID_ADPCM_IMA_QT},
    SoundFormat{fourCC("MAC3"), codecFixed, 0, false, 6, 2, AV_CODEC_ID_MACE3},
    SoundFormat{fourCC("MAC6"), codecFixed, 0, false, 6, 1, AV_CODEC_ID_MACE6},
    SoundFormat{fourCC("agsm"), codecFixed, 0, false, 160, 33, AV_CODEC_ID_GSM},
    SoundFormat{fourCC("nmos"), codecFixed, 0, false, 256, 64, AV_CODEC_ID_NELLYMOSER},
    SoundFormat{fourCC("NELL"), codecFixed, 0, false, 256, 64, AV_CODEC_ID_NELLYMOSER},
    // Packets the description (or its "wave" atom) states.
    SoundFormat{fourCC("QDM2"), described, 0, false, 0, 0, AV_CODEC_ID_QDM2, wholeWave},
    SoundFormat{fourCC("QDMC"), described, 0, false, 0, 0, AV_CODEC_ID_QDMC, wholeWave},
    SoundFormat{fourCC("Qclp"), described, 0, false, 160, 35, AV_CODEC_ID_QCELP},
    SoundFormat{fourCC("Qclq"), described, 0, false, 160, 35, AV_CODEC_ID_QCELP},
    SoundFormat{fourCC("sqcp"), described, 0, false, 160, 35, AV_CODEC_ID_QCELP},
    SoundFormat{fourCC("ilbc"), described, 0, false, 0, 0, AV_CODEC_ID_ILBC},
    SoundFormat{fourCC("vdva"), described, 0, false, 0, 0, AV_CODEC_ID_DVAUDIO},
    SoundFormat{fourCC("dvca"), described, 0, false, 0, 0, AV_CODEC_ID_DVAUDIO},
    // One packet per table sample.
    SoundFormat{fourCC("mp4a"), variable, 0, false, 1024, 0, AV_CODEC_ID_AAC, esds},
    SoundFormat{fourCC("alac"), variable, 0, false, 4096, 0, AV_CODEC_ID_ALAC, alacCookie},
    SoundFormat{fourCC("fLaC"), variable, 0, false, 4096, 0, AV_CODEC_ID_FLAC, dfLa},
    SoundFormat{fourCC("Opus"), variable, 0, false, 960, 0, AV_CODEC_ID_OPUS, dOps},
    SoundFormat{fourCC(".mp1"), variable, 0, false, 384, 0, AV_CODEC_ID_MP1},
    SoundFormat{fourCC(".mp2"), variable, 0, false, 1152, 0, AV_CODEC_ID_MP2},
    SoundFormat{fourCC(".mp3"), variable, 0, false, 1152, 0, AV_CODEC_ID_MP3},
    SoundFormat{fourCC("mp3 "), variable, 0, false, 1152, 0, AV_CODEC_ID_MP3},
    SoundFormat{kMsMp3, variable, 0, false, 1152, 0, AV_CODEC_ID_MP3},
    SoundFormat{kMsMp3Reversed, variable, 0, false, 1152, 0, AV_CODEC_ID_MP3},
    // AMR narrow band (8 kHz) and wide band (16 kHz) in 3GP and phone movies: a sample holds one
    // or more 20 ms frames of 160 or 320 samples, each with its own mode byte.
    SoundFormat{fourCC("samr"), variable, 0, false, 160, 0, AV_CODEC_ID_AMR_NB},
    SoundFormat{fourCC("sawb"), variable, 0, false, 320, 0, AV_CODEC_ID_AMR_WB},
    SoundFormat{fourCC("sevc"), variable, 0, false, 160, 0, AV_CODEC_ID_EVRC},
    SoundFormat{fourCC("spex"), variable, 0, false, 0, 0, AV_CODEC_ID_SPEEX},
    SoundFormat{fourCC("SPXN"), variable, 0, false, 0, 0, AV_CODEC_ID_SPEEX},
    SoundFormat{fourCC("ac-3"), variable, 0, false, 1536, 0, AV_CODEC_ID_AC3},
    SoundFormat{fourCC("sac3"), variable, 0, false, 1536, 0, AV_CODEC_ID_AC3},
    SoundFormat{fourCC("ec-3"), variable, 0, false, 1536, 0, AV_CODEC_ID_EAC3},
    SoundFormat{fourCC("dtsc"), variable, 0, false, 512, 0, AV_CODEC_ID_DTS},
    SoundFormat{fourCC("dtsh"), variable, 0, false, 512, 0, AV_CODEC_ID_DTS},
    SoundFormat{fourCC("dtsl"), variable, 0, false, 512, 0, AV_CODEC_ID_DTS},
    SoundFormat{fourCC("dtse"), variable, 0, false, 512, 0, AV_CODEC_ID_DTS},
    SoundFormat{fourCC("DTS "), variable, 0, false, 512, 0, AV_CODEC_ID_DTS},
    SoundFormat{fourCC("mlpa"), variable, 0, false, 0, 0, AV_CODEC_ID_TRUEHD},
    // Known to libavformat, decoded by no libavcodec of ours: listed so that it is named, and
    // refused when its decoder is looked for.
    SoundFormat{fourCC("mhm1"), variable, 0, false, 0, 0, AV_CODEC_ID_MPEGH_3D_AUDIO},
};

// "enda" and "QDCA" are looked for among the children of "wave", one level below the extension
// atoms; "pcmC" is looked for directly among the extension atoms.
std::span<const uint8_t> waveChildren(std::span<const uint8_t> extensions) {
  return payloadOf(extensions, fourCC("wave"));
}

}  // namespace

// A linear search that returns the address of a row in the constant table, so the pointer stays
// valid for the whole run and must not be freed.
const SoundFormat* findSoundFormat(FourCC format) {
  for (const SoundFormat& row : kFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// The other PCM codes get their order from the row, the "lpcm" flags or "pcmC". An "enda" atom in
// a "sowt" description therefore changes nothing.
bool takesEnda(FourCC format) {
  return format == fourCC("in24") || format == fourCC("in32") || format == fourCC("fl32") || format == fourCC("fl64");
}

std::optional<bool> pcmcLittleEndian(std::span<const uint8_t> extensions) {
  // ISO/IEC 23003-5: version and flags, format flags (bit 0: little-endian), sample size.
  ByteReader pcmC(payloadOf(extensions, fourCC("pcmC")));
  pcmC.skip(4);
  const uint8_t flags = pcmC.u8();
  // A payload of fewer than 5 bytes gives no answer, which differs from an answer of big-endian:
  // the caller then keeps the row's byte order.
  if (!pcmC.ok()) return std::nullopt;
  return (flags & 1) != 0;
}

// Each size accepted here is a multiple of 8, which resolveGeometry relies on when it divides the
// bits by 8 to get bytes.
bool pcmLayoutKnown(uint32_t bits, bool floatingPoint) {
  if (floatingPoint) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::optional<bool> endaLittleEndian(std::span<const uint8_t> children) {
  ByteReader enda(payloadOf(children, fourCC("enda")));
  const uint16_t order = enda.u16();
  if (!enda.ok()) return std::nullopt;
  // A value other than 1, 0 included, states big-endian; nullopt is kept for an atom that cannot
  // be read.
  return order == 1;
}

bool qdcaGeometry(std::span<const uint8_t> children, uint32_t& framesPerPacket, uint32_t& bytesPerPacket) {
  // QDCA payload: version, channels, rate, bit rate, block size, frame size, packet size (int32).
  ByteReader qdca(payloadOf(children, fourCC("QDCA")));
  // The four 32-bit fields before the block size take 16 bytes; the frame size at offset 20 is
  // passed over and the packet size stands at 24, so the payload must hold at least 28 bytes.
  qdca.skip(16);
  const uint32_t frames = qdca.u32();
  qdca.skip(4);
  const uint32_t bytes = qdca.u32();
  if (!qdca.ok()) return false;
  // Both outputs are written before the zero check, so after a false result they may hold a
  // partial answer and must not be used.
  framesPerPacket = frames;
  bytesPerPacket = bytes;
  return framesPerPacket != 0 && bytesPerPacket != 0;
}

// Works on a local copy that is assigned to geometry at the very end, so a refused description
// leaves the caller's geometry as it was.
Result resolveGeometry(const DescriptionFields& fields, bool requirePackets, SoundPacketGeometry& geometry) {
  SoundPacketGeometry g;
  g.format = fields.format;
  g.channels = fields.channels;
  g.sampleRate = fields.sampleRate;
  // The 16 is a nominal size for compressed formats; the PCM branch replaces it with the checked
  // size.
  g.bitsPerSample = fields.sampleSize != 0 ? fields.sampleSize : 16;
  if (g.channels == 0 || g.channels > kLargestChannels) return Result::badFormat;
  // Written as a negated comparison so that a NaN rate is refused along with zero and negative
  // ones.
  if (!(g.sampleRate > 0) || !std::isfinite(g.sampleRate)) return Result::badFormat;

  const bool hasVersion1Fields = fields.version >= 1;
  const uint32_t hintFrames = hasVersion1Fields ? fields.samplesPerPacket : 0;
  // Bytes of one packet of all channels: version 1 gives it per frame, or per channel.
  uint32_t hintBytes = 0;
  if (hasVersion1Fields) {
    // The all-channel figure wins. Otherwise the one-channel figure is multiplied, 34 bytes in
    // stereo giving 68; the product is tested in 64 bits first, since a 32-bit one could wrap to a
    // small value. Too large a product leaves the hint at 0, meaning unknown.
    if (fields.bytesPerFrame != 0)
      hintBytes = fields.bytesPerFrame;
    else if (fields.bytesPerPacket != 0 && uint64_t(fields.bytesPerPacket) * g.channels <= kLargestBytesPerPacket)
      hintBytes = fields.bytesPerPacket * g.channels;
  }

  const SoundFormat* row = findSoundFormat(fields.format);
  // A format without a row is variable when its compression ID is -2, or when it is version 2 and
  // states no packet bytes; otherwise its own fields must describe fixed packets. The pcm and
  // codecFixed kinds come from a row alone, so those branches may use row without a null check.
  const PacketKind kind = row ? row->kind
                          : (fields.compressionId == -2 || (fields.version == 2 && hintBytes == 0))
                              ? PacketKind::variable
                              : PacketKind::described;
  switch (kind) {
    case PacketKind::pcm: {
      bool floatingPoint = fields.format == fourCC("fl32") || fields.format == fourCC("fl64");
      g.littleEndian = row->pcmLittleEndian;
      uint32_t bits = row->pcmBits;
      // For "lpcm" the flags decide everything the row decides elsewhere. Flags 0xC (signed,
      // packed) with 16 bits in stereo give little-endian frames of 4 bytes.
      if (fields.format == fourCC("lpcm")) {
        // Only packed, interleaved samples.
        if ((fields.lpcmFlags & (kLpcmNonInterleaved | kLpcmAlignedHigh)) != 0) return Result::badFormat;
        g.lpcmFlags = fields.lpcmFlags;
        floatingPoint = (fields.lpcmFlags & kLpcmFloat) != 0;
        g.littleEndian = (fields.lpcmFlags & kLpcmBigEndian) == 0;
        bits = fields.sampleSize;
        // Unsigned integers are accepted up to 8 bits, the one width at which a classic format,
        // "raw ", stores unsigned samples.
        if (!floatingPoint && bits > 8 && (fields.lpcmFlags & kLpcmSignedInteger) == 0) return Result::badFormat;
      } else if (bits == 0) {
        bits = fields.sampleSize;
      }
      // Comes after the row's default has been set, so that an atom overrides it and a missing
      // atom leaves it alone.
      if (takesEnda(fields.format))
        if (const auto little = endaLittleEndian(waveChildren(fields.extensions))) g.littleEndian = *little;
      if (fields.format == fourCC("ipcm"))
        if (const auto little = pcmcLittleEndian(fields.extensions)) g.littleEndian = *little;
      if (!pcmLayoutKnown(bits, floatingPoint)) return Result::badFormat;
      g.bitsPerSample = bits;
      g.framesPerPacket = 1;
      // A stereo "in24" description that says 16 bits still gives 24 / 8 * 2 = 6 bytes, because
      // the row's width outranks the field.
      g.bytesPerPacket = bits / 8 * g.channels;
      break;
    }
    case PacketKind::codecFixed:
      g.framesPerPacket = row->framesPerPacket;
      // The version 1 hints are ignored here: stereo "ima4" is 34 * 2 = 68 bytes for 64 frames,
      // whatever the description says.
      g.bytesPerPacket = row->bytesPerChannelPacket * g.channels;
      break;
    case PacketKind::described: {
      // This compression ID turns "Qclp" into variable packets, so bytesPerPacket keeps its
      // initial 0. The row is present, as "Qclp" is in the table.
      if (fields.format == fourCC("Qclp") && fields.compressionId == -2) {
        g.onePacketPerSample = true;
        g.framesPerPacket = hintFrames != 0 ? hintFrames : row->framesPerPacket;
        break;
      }
      uint32_t frames = hintFrames;
      uint32_t bytes = hintBytes;
      uint32_t qdcaFrames = 0, qdcaBytes = 0;
      // "QDCA" is consulted when a hint is missing and fills just the missing value; the row's
      // defaults come after it, so the order of trust is description, atom, table.
      if ((frames == 0 || bytes == 0) && qdcaGeometry(waveChildren(fields.extensions), qdcaFrames, qdcaBytes)) {
        if (frames == 0) frames = qdcaFrames;
        if (bytes == 0) bytes = qdcaBytes;
      }
      if (row != nullptr) {
        if (frames == 0) frames = row->framesPerPacket;
        if (bytes == 0) bytes = row->bytesPerChannelPacket * g.channels;
      }
      // Half a geometry is useless for computing byte counts, so both values are cleared together
      // when the caller accepts an unknown one.
      if (frames == 0 || bytes == 0) {
        if (requirePackets) return Result::badFormat;
        frames = bytes = 0;
      }
      g.framesPerPacket = frames;
      g.bytesPerPacket = bytes;
      break;
    }
    case PacketKind::variable:
      g.onePacketPerSample = true;
      g.framesPerPacket = hintFrames != 0 ? hintFrames : (row ? row->framesPerPacket : 0);
      break;
  }
  // Applies to each kind, since the frame count of a variable format may also come straight from
  // the description.
  if (g.framesPerPacket > kLargestFramesPerPacket || g.bytesPerPacket > kLargestBytesPerPacket)
    return Result::badFormat;
  geometry = g;
  return Result::ok;
}

}  // namespace orva::platform::formats
