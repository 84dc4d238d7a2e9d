// Test-only access to the first sound track of a movie file, through a small atom walk of its
// own (also through a compressed movie header): the raw sample description entry and the sound
// bytes cut into blocks the way media reading cuts them, one block per chunk, with the sizes of
// the packets of each block. Independent of the platform's container reader on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/formats/sound_descriptions.h"
#include "platform/runtime/types.h"

namespace orva::test {

struct SoundBlock {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> packetSizes;  // one per table sample when the table gives the bytes
};

struct SoundTrack {
  std::vector<uint8_t> entry;  // the first sample description entry, as stored
  uint32_t constantSampleSize = 0;
  std::vector<uint32_t> sampleSizes;
  uint32_t sampleCount = 0;
  bool samplesAreFrames = true;  // every time-to-sample delta is 1
  struct ChunkRun {
    uint32_t firstChunk = 0;
    uint32_t samplesPerChunk = 0;
  };
  std::vector<ChunkRun> chunkRuns;
  std::vector<uint64_t> chunkOffsets;
};

// False when the file cannot be read or has no sound track with the tables needed.
bool loadSoundTrack(const std::string& path, SoundTrack& track, std::vector<uint8_t>& fileBytes);

// The track's chunks as blocks. Bytes of a chunk follow platform::formats::sizeTableGivesBytes and
// platform::formats::bytesForFrames for the geometry given. False when a chunk lies outside the file.
bool soundBlocks(const SoundTrack& track, const std::vector<uint8_t>& fileBytes,
                 const platform::formats::SoundPacketGeometry& geometry, std::vector<SoundBlock>& blocks);

}  // namespace orva::test
