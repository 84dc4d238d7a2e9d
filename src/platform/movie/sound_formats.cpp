/*
 * Works out how many frames and bytes a packet of a sound format holds. resolveGeometry looks the
 * format up in a constant table, and the kind in its row decides whether the table or the
 * description has the last word; a format without a row is classified from the description alone.
 * Children of the "wave" extension can add a byte order ("enda") or packet sizes ("QDCA"). There
 * is no shared mutable state.
 */
#include "platform/movie/sound_formats.h"

#include <array>
#include <cmath>

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"

namespace orva::platform::sound {
namespace {

using container::ByteReader;
using container::ListEnd;

std::span<const uint8_t> payloadOf(std::span<const uint8_t> list, FourCC type) {
  return container::findChildPayload(list, type, ListEnd::terminator);
}

// MP3 in a Windows wave format tag: 'm', 's', 0, 0x55.
constexpr FourCC kMsMp3 = 0x6D730055;

// Columns: format, kind, PCM bits (0 takes them from the description), little-endian by default,
// frames per packet, bytes per packet of one channel. A stereo "ima4" packet is thus 34 * 2 = 68
// bytes. Zero counts in a described row mean that the table has no fallback, and variable rows
// carry no byte count because each packet has its own size.
constexpr std::array kFormats = {
    SoundFormat{fourCC("raw "), PacketKind::pcm, 8, false, 1, 0},
    SoundFormat{fourCC("twos"), PacketKind::pcm, 0, false, 1, 0},
    SoundFormat{fourCC("sowt"), PacketKind::pcm, 0, true, 1, 0},
    SoundFormat{fourCC("in24"), PacketKind::pcm, 24, false, 1, 0},
    SoundFormat{fourCC("in32"), PacketKind::pcm, 32, false, 1, 0},
    SoundFormat{fourCC("fl32"), PacketKind::pcm, 32, false, 1, 0},
    SoundFormat{fourCC("fl64"), PacketKind::pcm, 64, false, 1, 0},
    SoundFormat{fourCC("lpcm"), PacketKind::pcm, 0, false, 1, 0},
    SoundFormat{fourCC("ulaw"), PacketKind::pcm, 8, false, 1, 0},
    SoundFormat{fourCC("alaw"), PacketKind::pcm, 8, false, 1, 0},
    SoundFormat{fourCC("ima4"), PacketKind::codecFixed, 0, false, 64, 34},
    SoundFormat{fourCC("MAC3"), PacketKind::codecFixed, 0, false, 6, 2},
    SoundFormat{fourCC("MAC6"), PacketKind::codecFixed, 0, false, 6, 1},
    SoundFormat{fourCC("agsm"), PacketKind::codecFixed, 0, false, 160, 33},
    SoundFormat{fourCC("QDM2"), PacketKind::described, 0, false, 0, 0},
    SoundFormat{fourCC("QDMC"), PacketKind::described, 0, false, 0, 0},
    SoundFormat{fourCC("Qclp"), PacketKind::described, 0, false, 160, 35},
    SoundFormat{fourCC("mp4a"), PacketKind::variable, 0, false, 1024, 0},
    SoundFormat{fourCC("alac"), PacketKind::variable, 0, false, 4096, 0},
    SoundFormat{fourCC(".mp3"), PacketKind::variable, 0, false, 1152, 0},
    SoundFormat{kMsMp3, PacketKind::variable, 0, false, 1152, 0},
    SoundFormat{fourCC(".mp2"), PacketKind::variable, 0, false, 1152, 0},
    // AMR narrow band (8 kHz) and wide band (16 kHz) in 3GP and phone movies: a sample holds one
    // or more 20 ms frames of 160 or 320 samples, each with its own mode byte.
    SoundFormat{fourCC("samr"), PacketKind::variable, 0, false, 160, 0},
    SoundFormat{fourCC("sawb"), PacketKind::variable, 0, false, 320, 0},
    SoundFormat{fourCC("ac-3"), PacketKind::variable, 0, false, 1536, 0},
    SoundFormat{fourCC("ec-3"), PacketKind::variable, 0, false, 1536, 0},
    SoundFormat{fourCC("dtsc"), PacketKind::variable, 0, false, 512, 0},
};

// Formats whose byte order an "enda" atom may state.
bool takesEnda(FourCC format) {
  return format == fourCC("in24") || format == fourCC("in32") || format == fourCC("fl32") ||
         format == fourCC("fl64");
}

std::span<const uint8_t> waveChildren(std::span<const uint8_t> extensions) {
  return payloadOf(extensions, fourCC("wave"));
}

}  // namespace

const SoundFormat* findSoundFormat(FourCC format) {
  for (const SoundFormat& row : kFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// The accepted sizes are whole bytes, so that bits / 8 in resolveGeometry loses nothing.
bool pcmLayoutKnown(uint32_t bits, bool floatingPoint) {
  if (floatingPoint) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// No value, as distinct from false, means that no 16-bit order could be read, and the caller then
// keeps the format's default. Any order other than 1 counts as big-endian.
std::optional<bool> endaLittleEndian(std::span<const uint8_t> children) {
  ByteReader enda(payloadOf(children, fourCC("enda")));
  const uint16_t order = enda.u16();
  if (!enda.ok()) return std::nullopt;
  return order == 1;
}

bool qdcaGeometry(std::span<const uint8_t> children, uint32_t& framesPerPacket, uint32_t& bytesPerPacket) {
  // QDCA payload: version, channels, rate, bit rate, block size, frame size, packet size (int32).
  ByteReader qdca(payloadOf(children, fourCC("QDCA")));
  // Skips version, channels, rate and bit rate; the block size at 16 becomes the frames and the
  // packet size at 24 the bytes. The payload must therefore have at least 28 bytes.
  qdca.skip(16);
  const uint32_t frames = qdca.u32();
  qdca.skip(4);
  const uint32_t bytes = qdca.u32();
  if (!qdca.ok()) return false;
  framesPerPacket = frames;
  bytesPerPacket = bytes;
  // The outputs may already be set when this is false because one of them is 0, so they count only
  // after a true result.
  return framesPerPacket != 0 && bytesPerPacket != 0;
}

// Fills a local geometry and assigns it at the very end, so the caller's object stays unchanged on
// an error. Packet counts from the description are hints: the PCM and codecFixed branches ignore
// them, the other two prefer them to the table.
OSErr resolveGeometry(const DescriptionFields& fields, bool requirePackets, SoundPacketGeometry& geometry) {
  SoundPacketGeometry g;
  g.format = fields.format;
  g.version = fields.version;
  g.compressionId = fields.compressionId;
  g.channels = fields.channels;
  g.sampleRate = fields.sampleRate;
  g.bitsPerSample = fields.sampleSize != 0 ? fields.sampleSize : 16;
  if (g.channels == 0 || g.channels > kLargestChannels) return err::badFormat;
  // Written as a negated comparison so that NaN, which a version 2 float64 rate can hold, fails as
  // well as zero and negative rates.
  if (!(g.sampleRate > 0) || !std::isfinite(g.sampleRate)) return err::badFormat;

  const bool hasVersion1Fields = fields.version >= 1;
  const uint32_t hintFrames = hasVersion1Fields ? fields.samplesPerPacket : 0;
  // Bytes of one packet of all channels: version 1 gives it per frame, or per channel.
  uint32_t hintBytes = 0;
  if (hasVersion1Fields) {
    // bytesPerFrame already covers all channels and is preferred; bytesPerPacket is for one
    // channel, so 34 with 2 channels gives 68. The 64-bit product is tested first, so the 32-bit
    // one cannot wrap; a value that is too large leaves the hint at 0.
    if (fields.bytesPerFrame != 0)
      hintBytes = fields.bytesPerFrame;
    else if (fields.bytesPerPacket != 0 && uint64_t(fields.bytesPerPacket) * g.channels <= kLargestBytesPerPacket)
      hintBytes = fields.bytesPerPacket * g.channels;
  }

  const SoundFormat* row = findSoundFormat(fields.format);
  // Without a row the kind can only be variable or described, which is why the pcm and codecFixed
  // branches use row without a null test and the other two check it.
  const PacketKind kind = row ? row->kind
                          : (fields.compressionId == -2 || (fields.version == 2 && hintBytes == 0))
                              ? PacketKind::variable
                              : PacketKind::described;
  switch (kind) {
    case PacketKind::pcm: {
      bool floatingPoint = fields.format == fourCC("fl32") || fields.format == fourCC("fl64");
      g.littleEndian = row->pcmLittleEndian;
      uint32_t bits = row->pcmBits;
      if (fields.format == fourCC("lpcm")) {
        // Only packed, interleaved samples.
        if ((fields.lpcmFlags & (kLpcmNonInterleaved | kLpcmAlignedHigh)) != 0) return err::badFormat;
        g.lpcmFlags = fields.lpcmFlags;
        floatingPoint = (fields.lpcmFlags & kLpcmFloat) != 0;
        g.littleEndian = (fields.lpcmFlags & kLpcmBigEndian) == 0;
        bits = fields.sampleSize;
        // Unsigned samples are accepted only up to 8 bits, the same limit that classicPcmFormat
        // keeps with "raw ".
        if (!floatingPoint && bits > 8 && (fields.lpcmFlags & kLpcmSignedInteger) == 0) return err::badFormat;
      } else if (bits == 0) {
        // Reached by "twos" and "sowt". Formats with bits in their row ignore the description, so
        // "in24" stays 24 even when it says 16.
        bits = fields.sampleSize;
      }
      // Runs after the default is set, because an "enda" atom overrides it in either direction.
      if (takesEnda(fields.format))
        if (const auto little = endaLittleEndian(waveChildren(fields.extensions))) g.littleEndian = *little;
      if (!pcmLayoutKnown(bits, floatingPoint)) return err::badFormat;
      g.bitsPerSample = bits;
      g.framesPerPacket = 1;
      // Packed frames: 24-bit stereo is 24 / 8 * 2 = 6 bytes.
      g.bytesPerPacket = bits / 8 * g.channels;
      break;
    }
    case PacketKind::codecFixed:
      g.framesPerPacket = row->framesPerPacket;
      g.bytesPerPacket = row->bytesPerChannelPacket * g.channels;
      break;
    case PacketKind::described: {
      // "Qclp" can be stored either way; compression ID -2 marks variable packets, so
      // bytesPerPacket stays 0 and the size table has to supply the bytes.
      if (fields.format == fourCC("Qclp") && fields.compressionId == -2) {
        g.onePacketPerSample = true;
        g.framesPerPacket = hintFrames != 0 ? hintFrames : row->framesPerPacket;
        break;
      }
      uint32_t frames = hintFrames;
      uint32_t bytes = hintBytes;
      uint32_t qdcaFrames = 0, qdcaBytes = 0;
      // Each count is filled on its own from the first source that has it: the description's
      // fields, then "QDCA", then the table row. Mono "Qclp" that states neither count ends with
      // 160 frames in 35 bytes, while "QDM2" has zeros in its row and depends on the first two
      // sources.
      if ((frames == 0 || bytes == 0) && qdcaGeometry(waveChildren(fields.extensions), qdcaFrames, qdcaBytes)) {
        if (frames == 0) frames = qdcaFrames;
        if (bytes == 0) bytes = qdcaBytes;
      }
      if (row != nullptr) {
        if (frames == 0) frames = row->framesPerPacket;
        if (bytes == 0) bytes = row->bytesPerChannelPacket * g.channels;
      }
      if (frames == 0 || bytes == 0) {
        if (requirePackets) return err::badFormat;
        // Both are cleared together, so a caller that tolerates unknown packets does not get one
        // count without the other.
        frames = bytes = 0;
      }
      g.framesPerPacket = frames;
      g.bytesPerPacket = bytes;
      break;
    }
    case PacketKind::variable:
      g.onePacketPerSample = true;
      // A nominal count only: "mp4a" without a stated count gets 1024, and a format without a row
      // gets 0 for unknown, which is no error here.
      g.framesPerPacket = hintFrames != 0 ? hintFrames : (row ? row->framesPerPacket : 0);
      break;
  }
  // One limit for all kinds, applied after the switch because the counts can come straight from
  // file data. Zero counts pass it.
  if (g.framesPerPacket > kLargestFramesPerPacket || g.bytesPerPacket > kLargestBytesPerPacket) return err::badFormat;
  geometry = g;
  return err::noErr;
}

}  // namespace orva::platform::sound
