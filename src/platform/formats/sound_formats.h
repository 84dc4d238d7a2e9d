// What the platform knows of each sound format, by four-character code: one table that gives the
// kind of packets, the codec's own packet geometry, its libavcodec decoder and where that decoder's
// configuration comes from; and the rules that turn a description's fields into a packet geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/formats/format_types.h"
#include "platform/formats/sound_descriptions.h"

namespace orva::platform::formats {

enum class PacketKind {
  pcm,         // one frame per packet; bits from the format or the sample size field
  codecFixed,  // packets fixed by the codec (ima4, MACE, GSM)
  described,   // fixed packets whose geometry the description gives (QDM2, QDMC, Qclp)
  variable,    // one packet per table sample, sizes from the table
};

// Where a sound decoder's configuration (libavcodec's extradata) comes from, among the atoms of
// the description's "wave" extension or the configuration atom kept beside the description.
enum class SoundConfiguration : uint8_t {
  none,        // nothing but a 'glbl' atom, if any
  esds,        // the decoder-specific info of an 'esds' atom, whose object type picks the codec
  alacCookie,  // the 'alac' atom, header included
  wholeWave,   // every child of "wave" up to its terminator (QDesign's decoders read 'QDCA' there)
  dfLa,        // the STREAMINFO block of a 'dfLa' atom (FLAC in ISO files)
  dOps,        // a 'dOps' atom, turned into the Ogg "OpusHead" header libavcodec takes
};

struct SoundFormat {
  FourCC format = 0;
  PacketKind kind = PacketKind::pcm;
  uint32_t pcmBits = 0;                // pcm: bits fixed by the format; 0: the sample size field
  bool pcmLittleEndian = false;        // pcm: byte order unless an "enda" atom says otherwise
  uint32_t framesPerPacket = 0;        // codecFixed; described and variable: the default
  uint32_t bytesPerChannelPacket = 0;  // codecFixed; described: the default
  AVCodecID codec = AV_CODEC_ID_NONE;  // the decoder; none for PCM, whose layout picks it
  SoundConfiguration configuration = SoundConfiguration::none;
};

// The row of a format, or null for a format the platform does not know.
const SoundFormat* findSoundFormat(FourCC format);

// Whether an "enda" atom may state the byte order of that format's samples.
bool takesEnda(FourCC format);
// The byte order a "pcmC" atom among a description's extension atoms states.
std::optional<bool> pcmcLittleEndian(std::span<const uint8_t> extensions);

// Whether PCM samples of that many bits are a layout the platform decodes.
bool pcmLayoutKnown(uint32_t bits, bool floatingPoint);

// A description's fields, whatever its version and byte order.
struct DescriptionFields {
  FourCC format = 0;
  int16_t version = 0;
  int16_t compressionId = 0;
  uint32_t channels = 0;
  uint32_t sampleSize = 0;
  double sampleRate = 0;
  uint32_t samplesPerPacket = 0;  // version 1 and 2 (frames per packet)
  uint32_t bytesPerPacket = 0;    // version 1: one channel
  uint32_t bytesPerFrame = 0;     // version 1: all channels; version 2: bytes per packet
  uint32_t bytesPerSample = 0;
  uint32_t lpcmFlags = 0;               // version 2
  std::span<const uint8_t> extensions;  // the atoms after the fixed fields
};

// The fields of one raw sample description entry as stored in the file (big-endian, from its size
// on); the extensions are a view into fileEntry. Result::badFormat for an entry shorter than its
// version's fields or than its stated size, or of an unknown version.
Result readSoundEntryFields(std::span<const uint8_t> fileEntry, DescriptionFields& fields);

// Applies the geometry rules (see soundGeometry). With requirePackets false, a "described"
// format whose geometry is still unknown is accepted with framesPerPacket 0 (a converter learns
// it later from the codec configuration).
Result resolveGeometry(const DescriptionFields& fields, bool requirePackets, SoundPacketGeometry& geometry);

// From a list of "wave" children: the byte order an "enda" atom gives, and the packet geometry of
// a QDesign "QDCA" atom (frames per packet = its block size, bytes per packet = its packet size).
std::optional<bool> endaLittleEndian(std::span<const uint8_t> children);
bool qdcaGeometry(std::span<const uint8_t> children, uint32_t& framesPerPacket, uint32_t& bytesPerPacket);

// Limits that keep a description's numbers from driving huge buffers.
constexpr uint32_t kLargestFramesPerPacket = 1u << 20;
constexpr uint32_t kLargestBytesPerPacket = 1u << 24;
constexpr uint32_t kLargestChannels = 64;

}  // namespace orva::platform::formats
