// Sound sample descriptions: the layout handed to the plug-in (host byte order), the packet
// geometry of a sound format, and the copy of a description's extension.
//
// Host layout (offsets in bytes; integers in host byte order):
//   0 int32 size, 4 format, 8..13 reserved (0), 14 int16 data reference index, 16 int16 version
//   (0 or 1), 18 int16 revision, 20 int32 vendor, 24 int16 channels, 26 int16 sample size (bits),
//   28 int16 compression ID, 30 int16 packet size, 32 unsigned 16.16 sample rate;
//   version 1 only: 36 int32 samples per packet, 40 int32 bytes per packet (one channel),
//   44 int32 bytes per frame (all channels), 48 int32 bytes per sample;
//   then the extension atoms exactly as stored in the file (big-endian atoms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/formats/format_types.h"

namespace orva::platform::formats {

namespace sound_layout {
constexpr size_t kSize = 0;
constexpr size_t kFormat = 4;
constexpr size_t kDataReferenceIndex = 14;
constexpr size_t kVersion = 16;
constexpr size_t kRevision = 18;
constexpr size_t kVendor = 20;
constexpr size_t kChannels = 24;
constexpr size_t kSampleSize = 26;
constexpr size_t kCompressionId = 28;
constexpr size_t kPacketSize = 30;
constexpr size_t kSampleRate = 32;
constexpr size_t kSamplesPerPacket = 36;
constexpr size_t kBytesPerPacket = 40;
constexpr size_t kBytesPerFrame = 44;
constexpr size_t kBytesPerSample = 48;
constexpr size_t kVersion0Size = 36;  // where the extensions of a version 0 description begin
constexpr size_t kVersion1Size = 52;  // ... of a version 1 description
constexpr size_t kVersion2Size = 72;  // ... of a version 2 description (file layout only)

// A field of the host layout at p (which need not be aligned for T).
template <typename T>
T readHost(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <typename T>
void writeHost(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}
}  // namespace sound_layout

// From one raw sample description entry as stored in the file (big-endian, beginning with its
// 32-bit size and its format, running to the end of the entry) makes the host layout above.
// A version 2 entry becomes the equivalent version 1 description: its channel count must fit
// 16 bits; a rate that does not fit 16.16 (65536 Hz and above) is given as 1.0 there, and only
// the media's packet geometry carries it. A version 2 "lpcm" entry becomes the classic format that stores the
// same samples ("raw ", "twos", "sowt", "in24", "in32", "fl32", "fl64"); when the samples are
// little-endian and the classic format is big-endian by default, a "wave" atom holding "frma",
// "enda" (1) and a terminator is appended, as such descriptions carry it.
// 0, or Result::badFormat for an entry that is truncated, inconsistent or not expressible (out is
// then left empty).
Result makeHostSoundDescription(std::span<const uint8_t> fileEntry, std::vector<uint8_t>& out);

// What a sound format's bytes are made of.
//
// Fixed geometry (PCM in every layout, "ulaw", "alaw", "ima4", "MAC3", "MAC6", "agsm" GSM,
// "QDM2", "QDMC", and "Qclp" when its description gives a packet size): the sound is a run of
// packets of framesPerPacket PCM frames in bytesPerPacket bytes (all channels together); for PCM
// a packet is one frame. A sample of the QuickTime model is one PCM frame.
// Variable packets ("mp4a" AAC, "alac", ".mp3" and "ms\0\x55" MP3, "Qclp" without a packet size,
// and any other format whose description says compression ID -2): one sample is one packet, and
// its bytes come from the sample size table; onePacketPerSample is set and bytesPerPacket is 0.
struct SoundPacketGeometry {
  FourCC format = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;  // PCM: bits of one channel's sample; compressed: the nominal size
  double sampleRate = 0;       // frames per second (a version 2 rate may exceed 16.16)
  bool onePacketPerSample = false;
  uint32_t framesPerPacket = 0;  // variable packets: the nominal count, 0 when unknown
  uint32_t bytesPerPacket = 0;   // all channels; 0 for variable packets
  bool littleEndian = false;     // PCM byte order ("sowt", an "enda" of 1, "lpcm" flags)
  uint32_t lpcmFlags = 0;        // "lpcm" only: 1 float, 2 big-endian, 4 signed integer
};

constexpr uint32_t kLpcmFloat = 0x1;
constexpr uint32_t kLpcmBigEndian = 0x2;
constexpr uint32_t kLpcmSignedInteger = 0x4;
constexpr uint32_t kLpcmPacked = 0x8;
constexpr uint32_t kLpcmAlignedHigh = 0x10;
constexpr uint32_t kLpcmNonInterleaved = 0x20;

// The geometry of a description in the host layout (size bytes at hostDescription). The
// version 1 fields are hints: a field of 0 falls back to the version 0 rule of the format, and
// formats whose packets are fixed by the codec (PCM, "ima4", "MAC3", "MAC6", "agsm", "ulaw",
// "alaw") keep the codec's geometry whatever the fields say (writers put 64/0/0/2 or a sample
// size of 16 for 24-bit samples there). 0, or Result::badFormat for zero channels, a zero rate, a
// compressed format whose frames per packet or bytes per packet are unknown or beyond 2^20 and
// 2^24, an unknown PCM sample size, or a description shorter than its version's fields.
Result soundGeometry(const uint8_t* hostDescription, size_t size, SoundPacketGeometry& geometry);
// The same from a raw entry as stored in the file; also takes version 2 entries whose rate does
// not fit 16.16 and "lpcm" with its flags.
Result soundGeometryOfEntry(std::span<const uint8_t> fileEntry, SoundPacketGeometry& geometry);

// Bytes of frames PCM frames of a fixed-geometry format, in whole packets (a partial packet at
// the end counts as a whole one). 0 for variable packets, whose bytes only the size table knows.
uint64_t bytesForFrames(const SoundPacketGeometry& geometry, uint64_t frames);

// Whether the sample size table gives a sound track's bytes as they are. samplesAreFrames says
// whether every sample of the time-to-sample table lasts one unit. The rule:
// - variable packets, or a table that lists each sample's size (constantSampleSize 0): yes, one
//   table sample is one packet (or, for PCM, one frame) of the listed size;
// - samples that last longer than one unit: yes, one table sample is one packet ("ima4" as FFmpeg
//   writes it: 68 bytes per stereo sample, deltas of 64; QCELP of 17-byte packets, deltas of 160);
// - a constant size equal to one packet of a format whose packet is one frame (PCM): yes;
// - any other constant size (QuickTime's 1 for PCM and compressed sound alike, which for mono
//   MACE 6:1 is also its packet size, or a wrong value such as 3 for 4-channel 24-bit): no, one
//   table sample is one PCM frame and a run of n samples holds bytesForFrames(geometry, n) bytes.
bool sizeTableGivesBytes(const SoundPacketGeometry& geometry, uint32_t constantSampleSize, bool samplesAreFrames);

// The atoms that carry a sound codec's configuration among a description's extension atoms when
// there is no "wave" atom (ISO-style entries keep it beside the fixed fields).
constexpr FourCC kConfigurationAtoms[] = {fourCC("esds"), fourCC("alac"), fourCC("dfLa"), fourCC("dOps"),
                                          fourCC("glbl")};

// The bytes of an extension of a sound description in the host layout (the description's size
// field bounds it). For type "wave": the payload of the description's "wave" atom (its child
// atoms, byte-exact); when there is no "wave" atom but the codec configuration is kept beside the
// description (one of kConfigurationAtoms among its extension atoms, the first found in that
// order), that atom, header included. For any other type: the payload of the extension atom of
// that type. The "wave" bytes always contain a terminator (an atom header of size 0 or type 0)
// after the last well-formed atom: when the stored atoms have none, an 8-byte terminator (size 8,
// type 0) is appended (and a malformed child is left out), so that a reader given only their
// address finds their end. bytes is empty when there is no such atom; Result::badFormat for a
// description too short for its version.
Result soundDescriptionExtension(std::span<const uint8_t> hostDescription, FourCC type, std::vector<uint8_t>& bytes);

}  // namespace orva::platform::formats
