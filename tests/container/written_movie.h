// What the writer tests share: sample descriptions laid out as QuickTime stores them, a movie of
// one video and one sound track written sample by sample through MovieFileWriter and
// SampleTableBuilder, and a look into the atoms of what was written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/container/movie_writer.h"

namespace orva::test {

// An 86-byte 'mp4v' video description of width x height, without extensions.
platform::container::SampleDescription mpeg4VideoDescription(uint16_t width, uint16_t height);
// A 52-byte version 1 'ima4' description: 64 frames in 34 bytes per channel per packet.
platform::container::SampleDescription ima4SoundDescription(uint16_t channels, uint32_t sampleRate);

// The synthetic movie: 10 video samples of 200 + 37 i bytes (filled with the byte i), 2002 units
// each at 60000 units a second, sync samples 1 and 7; after each video sample 25 sound packets of
// 34 bytes (mono 'ima4' at 48000 Hz). Movie time scale 60000, one edit per track over all of it.
constexpr uint32_t kVideoSamples = 10;
constexpr uint32_t kVideoDelta = 2002;
constexpr uint32_t kVideoTimeScale = 60000;
constexpr uint32_t kPacketsPerVideoSample = 25;
constexpr uint32_t kSoundRate = 48000;
constexpr uint32_t kPacketBytes = 34;
constexpr uint32_t kPacketFrames = 64;
inline uint32_t videoSampleSize(uint32_t i) { return 200 + 37 * i; }
inline bool videoSampleIsSync(uint32_t i) { return i % 6 == 0; }

struct SyntheticMovie {
  platform::container::Movie movie;
  std::vector<uint64_t> videoOffsets;  // file offset of each video sample
  std::vector<uint64_t> soundOffsets;  // of each sound packet
};
// Writes the synthetic movie's media data through writer (created already); gapBeforeSecondHalf
// bytes are skipped with skipMediaData before the sixth video sample (0: none). Fails the current
// test (and returns false) on an unexpected result; skipResult receives the result of the skip.
bool writeSyntheticMedia(platform::container::MovieFileWriter& writer, SyntheticMovie& written,
                         uint64_t gapBeforeSecondHalf = 0, platform::container::Result* skipResult = nullptr);

// The atoms of a movie atom's bytes by path ("moov/trak/mdia/hdlr"), in order, with their
// payloads; containers are entered, and a path repeats once per track.
struct FoundAtom {
  std::string path;
  std::span<const uint8_t> payload;
};
std::vector<FoundAtom> atomsOf(std::span<const uint8_t> bytes);
// The payloads of the atoms found at path, in order.
std::vector<std::span<const uint8_t>> payloadsAt(const std::vector<FoundAtom>& atoms, const std::string& path);
// Paths and sizes of the top-level atoms of a file read from offset 0 to its end.
std::vector<std::pair<std::string, uint64_t>> topLevelAtoms(const std::string& path);

// Big-endian field of payload at offset.
uint64_t fieldAt(std::span<const uint8_t> payload, size_t offset, int width);

}  // namespace orva::test
