// What the platform knows of each sound format, by four-character code: one table that gives the
// kind of packets and the codec's own packet geometry; and the rules that
// turn a description's fields into a packet geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/movie/sound_descriptions.h"
#include "platform/runtime/types.h"

namespace orva::platform::sound {

enum class PacketKind {
  pcm,               // one frame per packet; bits from the format or the sample size field
  codecFixed,        // packets fixed by the codec (ima4, MACE, GSM)
  described,         // fixed packets whose geometry the description gives (QDM2, QDMC, Qclp)
  variable,          // one packet per table sample, sizes from the table
};

struct SoundFormat {
  FourCC format = 0;
  PacketKind kind = PacketKind::pcm;
  uint32_t pcmBits = 0;               // pcm: bits fixed by the format; 0: the sample size field
  bool pcmLittleEndian = false;       // pcm: byte order unless an "enda" atom says otherwise
  uint32_t framesPerPacket = 0;       // codecFixed; described and variable: the default
  uint32_t bytesPerChannelPacket = 0; // codecFixed; described: the default
};

// The row of a format, or null for a format the platform does not know.
const SoundFormat* findSoundFormat(FourCC format);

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
  uint32_t samplesPerPacket = 0;      // version 1 and 2 (frames per packet)
  uint32_t bytesPerPacket = 0;        // version 1: one channel
  uint32_t bytesPerFrame = 0;         // version 1: all channels; version 2: bytes per packet
  uint32_t bytesPerSample = 0;
  uint32_t lpcmFlags = 0;             // version 2
  std::span<const uint8_t> extensions;  // the atoms after the fixed fields
};

// Applies the geometry rules (see soundGeometry). With requirePackets false, a "described"
// format whose geometry is still unknown is accepted with framesPerPacket 0 (a converter learns
// it later from the codec configuration).
OSErr resolveGeometry(const DescriptionFields& fields, bool requirePackets, SoundPacketGeometry& geometry);

// From a list of "wave" children: the byte order an "enda" atom gives, and the packet geometry of
// a QDesign "QDCA" atom (frames per packet = its block size, bytes per packet = its packet size).
std::optional<bool> endaLittleEndian(std::span<const uint8_t> children);
bool qdcaGeometry(std::span<const uint8_t> children, uint32_t& framesPerPacket, uint32_t& bytesPerPacket);

// Limits that keep a description's numbers from driving huge buffers.
constexpr uint32_t kLargestFramesPerPacket = 1u << 20;
constexpr uint32_t kLargestBytesPerPacket = 1u << 24;
constexpr uint32_t kLargestChannels = 64;

}  // namespace orva::platform::sound
