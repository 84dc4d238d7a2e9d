// Drives a sound converter the way the decoder and the encoder drive it: the records, the fill
// callback that copies each block into one reused buffer (so the previous block is gone when the
// next one is read) and remembers its packet sizes for that buffer, and an output buffer with a
// guard region behind its capacity. Also the ffmpeg tool as the oracle of a decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/formats/sound_descriptions.h"
#include "platform/sound/sound_converter.h"
#include "platform/sound/sound_records.h"
#include "sound_movie.h"

namespace orva::test {

class BlockFeeder {
 public:
  BlockFeeder(std::vector<SoundBlock> blocks, const platform::SoundBufferRecord& source, int32_t extendedFlags);
  BlockFeeder(const BlockFeeder&) = delete;
  BlockFeeder& operator=(const BlockFeeder&) = delete;

  static uint8_t fill(platform::SoundBufferRecord** record, void* user);
  size_t blocksTaken() const { return next_; }
  size_t callsAfterEnd() const { return callsAfterEnd_; }

 private:
  std::vector<SoundBlock> blocks_;
  size_t next_ = 0;
  size_t callsAfterEnd_ = 0;
  std::vector<uint8_t> buffer_;
  platform::ExtendedSoundBufferRecord record_;
};

struct FillResult {
  int32_t bytes = 0;
  int32_t frames = 0;
  int32_t flags = 0;
};

struct DecodeRun {
  platform::OSErr open = 0;
  platform::OSErr wave = 0;  // 1 when the description has no "wave" extension
  platform::OSErr sizes = 0;
  platform::OSErr begin = 0;
  platform::OSErr fill = 0;  // the first failing fill's result
  int32_t outputBytesAnswer = 0;
  std::vector<uint8_t> output;
  std::vector<FillResult> fills;
  bool guardIntact = true;
  bool neverPastCapacity = true;
  FillResult afterLast;  // a fill after the one that cleared the flag
};

// The source record the decoder builds from a host description (format, channels, sample size, rate).
platform::SoundBufferRecord sourceRecordOf(const std::vector<uint8_t>& hostDescription);
platform::SoundBufferRecord pcmRecord(platform::FourCC format, int16_t channels, int16_t bits, int rate);

// Sets a converter up as the decoder does (source from the description, "sowt" 16-bit target at
// 44100 Hz with the source's channels, "cvbr", the copied "wave" extension, buffer sizes for
// blockBytes, begin) and fills capacity bytes at a time until the flag clears. With geometry,
// the converter is also told it under kSoundInfoSourceGeometry.
DecodeRun decodeBlocks(const platform::SoundBufferRecord& source, const std::vector<uint8_t>* hostDescription,
                       const std::vector<SoundBlock>& blocks, uint32_t capacity,
                       const platform::formats::SoundPacketGeometry* geometry = nullptr, int32_t blockBytes = 1 << 20);

// ffmpeg's decode of the first sound track, as 16-bit little-endian PCM at 44100 Hz.
bool ffmpegDecode(const std::string& path, int channels, std::vector<int16_t>& pcm);

std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes);

struct Agreement {
  int lagFrames = 0;  // ours[i + lag] lines up with reference[i]
  double snrDb = 0;
  bool identical = false;
};
// Lines the two up within ±maxLag frames and measures the signal-to-noise ratio of ours against
// the reference over the frames both have.
Agreement compareSound(const std::vector<int16_t>& reference, const std::vector<int16_t>& ours, int channels,
                       int maxLag);

}  // namespace orva::test
