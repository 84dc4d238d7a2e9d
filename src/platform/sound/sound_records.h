// Records through which sound buffers are described to a sound converter: the sound buffer
// record, its extended form (what a fill callback hands out), the fill callback, and the packet
// information a converter reports for its output format. In-memory records in the host's byte
// order with the host's pointers (8 bytes on 64-bit targets), fields in their documented order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/types.h"

namespace orva::platform {

// flags of a sound buffer record: the record is the first member of an extended record.
constexpr int32_t kSoundBufferExtended = 0x4000;
// Value callers put into the extended record's recordSize (the size of the record on 32-bit
// targets). The converter does not depend on it.
constexpr int32_t kExtendedSoundBufferRecordSize = 68;
// extendedFlags values: the decoder hands out 3, the encoder 2. Either way the converter takes
// bufferSize as the bytes of the block (a record without kSoundBufferExtended is measured by its
// sample count instead).
constexpr int32_t kExtendedFlagsDecoder = 3;
constexpr int32_t kExtendedFlagsEncoder = 2;

struct SoundBufferRecord {
  int32_t flags = 0;  // 0 when opening a converter; kSoundBufferExtended from a fill
  FourCC format = 0;  // sample format or codec
  int16_t channels = 0;
  int16_t sampleSize = 0;        // bits per sample
  UnsignedFixed sampleRate = 0;  // frames per second, unsigned 16.16
  int32_t sampleCount = 0;       // frames in the buffer
  uint8_t* buffer = nullptr;     // the sound data
  int32_t reserved = 0;
};

struct ExtendedSoundBufferRecord {
  SoundBufferRecord sound;  // flags kSoundBufferExtended
  int32_t recordSize = kExtendedSoundBufferRecordSize;
  int32_t extendedFlags = 0;
  int32_t bufferSize = 0;  // bytes in the buffer
  // Variable-size sound: the sizes of the block's packets, in order (mediaLastPacketSizes gives
  // them for the samples last read). Without them a block is one packet. The array stays valid
  // as long as the block.
  int32_t packetCount = 0;
  const uint32_t* packetSizes = nullptr;
  int32_t commonPacketSize = 0;  // not used
  uint8_t reservedBytes[16] = {};
};

// The extended record starts with the plain one, so a pointer to it is a pointer to its first
// member: a fill callback hands &record.sound out as a SoundBufferRecord*.
static_assert(offsetof(ExtendedSoundBufferRecord, sound) == 0);
static_assert(offsetof(SoundBufferRecord, format) == 4 && offsetof(SoundBufferRecord, channels) == 8 &&
              offsetof(SoundBufferRecord, sampleSize) == 10 && offsetof(SoundBufferRecord, sampleRate) == 12 &&
              offsetof(SoundBufferRecord, sampleCount) == 16);

// Called by a converter from inside its fill operation. Stores through record the address of the
// record (plain or extended) that describes the next block and returns 1, or returns 0 when there
// is no more input. The block must stay valid until the converter calls again.
using SoundConverterFillProc = uint8_t (*)(SoundBufferRecord** record, void* user);

// Packet geometry of a converter's output format (20 bytes), answered under "cmfa". The caller
// sets recordSize to 20 and every other byte to 0 before asking.
struct SoundPacketInformation {
  int32_t recordSize = 20;
  uint8_t unused1[4] = {};
  int16_t compressionId = 0;  // -2: variable bit rate
  uint16_t samplesPerPacket = 0;
  uint16_t bytesPerPacket = 0;
  uint8_t unused2[2] = {};
  uint16_t bytesPerSample = 0;
  uint8_t unused3[2] = {};
};
static_assert(sizeof(SoundPacketInformation) == 20);
static_assert(offsetof(SoundPacketInformation, compressionId) == 8 &&
              offsetof(SoundPacketInformation, samplesPerPacket) == 10 &&
              offsetof(SoundPacketInformation, bytesPerPacket) == 12 &&
              offsetof(SoundPacketInformation, bytesPerSample) == 16);

}  // namespace orva::platform
