// Sound whose packets the reader must know from the codec or from the description: version 0
// descriptions (MACE 3:1 and 6:1, IMA 4:1, GSM, µ-law, A-law, QCELP), whose geometry only the
// codec implies, a version 1 description that gives its own (QCELP at half rate), and tables that
// count one sample per packet instead of one per frame. No tool writes most of these, so each
// movie is crafted here with sound bytes of the codec's packet layout, and what the decoder
// delivers is compared with ffmpeg's decode of the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "atom_builder.h"
#include "crafted_movie.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;
using Bytes = std::vector<uint8_t>;
namespace platform = orva::platform;
namespace container = platform::container;

struct Version1 {
  uint32_t framesPerPacket, bytesPerChannelPacket, bytesPerFrame, bytesPerSample;
};

enum class Layout {
  framePerSample,   // QuickTime's: every sample one frame of size 1, deltas of 1
  packetPerSample,  // every sample one packet of its size, deltas of the packet's frames
};

struct GeometryCase {
  const char* name;
  const char format[5];
  uint16_t channels;
  uint16_t sampleSizeField;
  uint32_t rate;
  uint32_t framesPerPacket;  // what the packets really hold
  uint32_t bytesPerChannelPacket;
  Layout layout;
  std::optional<Version1> version1 = std::nullopt;
  bool seed = false;  // also a seed of the decoder fuzzers
};

Bytes soundDescription(const GeometryCase& c) {
  AtomBuilder b;
  b.u32(c.version1 ? 52 : 36)   // entry size
      .fourCC(c.format)         // data format
      .zeros(6)                 // reserved
      .u16(1)                   // data reference index
      .u16(c.version1 ? 1 : 0)  // version
      .u16(0)                   // revision
      .u32(0)                   // vendor
      .u16(c.channels)
      .u16(c.sampleSizeField)
      .s32(0)              // compression ID, packet size
      .u32(c.rate << 16);  // sample rate, 16.16
  if (c.version1)
    b.u32(c.version1->framesPerPacket)
        .u32(c.version1->bytesPerChannelPacket)
        .u32(c.version1->bytesPerFrame)
        .u32(c.version1->bytesPerSample);
  return b.build();
}

// Bytes of packetCount packets, varied but valid where the codec checks: an IMA 4:1 packet's
// header holds a step index of at most 88, a QCELP packet starts with the rate byte of its size.
Bytes soundBytes(const GeometryCase& c, uint32_t packetCount) {
  const size_t channelPacket = c.bytesPerChannelPacket;
  Bytes bytes(size_t(packetCount) * channelPacket * c.channels);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 16);
  }
  for (size_t at = 0; at < bytes.size(); at += channelPacket) {
    if (std::string(c.format) == "ima4")
      bytes[at + 1] = uint8_t((bytes[at + 1] & 0x80) | ((bytes[at + 1] & 0x7F) % 89));
    if (std::string(c.format) == "Qclp") bytes[at] = channelPacket == 35 ? 4 : channelPacket == 17 ? 3 : 2;
  }
  return bytes;
}

// A sound-only movie of three chunks, 1.5 s in all.
Bytes geometryMovie(const GeometryCase& c) {
  const uint32_t packetsPerChunk = (c.rate / 2 + c.framesPerPacket - 1) / c.framesPerPacket;
  const uint32_t chunkCount = 3;
  const uint32_t framesPerChunk = packetsPerChunk * c.framesPerPacket;
  const uint32_t chunkBytes = packetsPerChunk * c.bytesPerChannelPacket * c.channels;
  CraftedTrack track;
  track.handlerType = platform::fourCC("soun");
  track.mediaTimeScale = c.rate;
  track.mediaDuration = uint64_t(framesPerChunk) * chunkCount;
  container::SampleTable& samples = track.samples;
  samples.descriptions.push_back({platform::fourCC(c.format), 1, soundDescription(c)});
  if (c.layout == Layout::framePerSample) {
    samples.sampleCount = framesPerChunk * chunkCount;
    samples.constantSampleSize = 1;
    samples.timeToSample = {{samples.sampleCount, 1}};
    samples.sampleToChunk = {{1, framesPerChunk, 1}};
  } else {
    samples.sampleCount = packetsPerChunk * chunkCount;
    samples.constantSampleSize = c.bytesPerChannelPacket * c.channels;
    samples.timeToSample = {{samples.sampleCount, c.framesPerPacket}};
    samples.sampleToChunk = {{1, packetsPerChunk, 1}};
  }
  for (uint32_t i = 0; i < chunkCount; ++i)
    samples.chunkOffsets.push_back(kCraftedMediaDataOffset + uint64_t(i) * chunkBytes);
  CraftedMovie movie;
  movie.timeScale = c.rate;
  movie.duration = track.mediaDuration;
  movie.tracks.push_back(track);
  return movieFile(movieAtom(movie), soundBytes(c, packetsPerChunk * chunkCount));
}

using SoundGeometry = PluginDecoderTest;

TEST_F(SoundGeometry, EachCodecsPacketsAsFfmpegReadsThem) {
  const GeometryCase cases[] = {
      {"MACE 3:1 mono", "MAC3", 1, 8, 22050, 6, 2, Layout::framePerSample},
      // QuickTime's constant size of 1 is also the packet size of mono MACE 6:1: still frames.
      {"MACE 6:1 mono", "MAC6", 1, 8, 22050, 6, 1, Layout::framePerSample, {}, true},
      {"MACE 6:1 stereo", "MAC6", 2, 8, 22050, 6, 1, Layout::framePerSample},
      {"MACE 6:1 stereo, a packet per sample", "MAC6", 2, 8, 22050, 6, 1, Layout::packetPerSample},
      {"IMA 4:1 stereo", "ima4", 2, 16, 22050, 64, 34, Layout::framePerSample},
      {"GSM", "agsm", 1, 16, 8000, 160, 33, Layout::framePerSample},
      {"µ-law", "ulaw", 1, 8, 8000, 1, 1, Layout::framePerSample},
      {"A-law stereo", "alaw", 2, 8, 8000, 1, 1, Layout::framePerSample},
      {"QCELP at full rate", "Qclp", 1, 16, 8000, 160, 35, Layout::framePerSample},
      {"QCELP at half rate, as its version 1 description says", "Qclp", 1, 16, 8000, 160, 17, Layout::framePerSample,
       Version1{160, 17, 17, 2}, true},
      {"QCELP at half rate, a packet per sample", "Qclp", 1, 16, 8000, 160, 17, Layout::packetPerSample, {}, true},
  };
  const std::string dir = scratchDirectory("sound_geometry");
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = geometryMovie(c);
    const std::string path = writeFileBytes(dir, testNameOf(c.name) + ".mov", file);
    if (c.seed) offerAsSeed(std::string("geometry_") + testNameOf(c.name) + ".mov", file);
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<int16_t> ours;
    EXPECT_EQ(readAllSound(movie.s, ours), ORVA_ERR_END_OF_STREAM);
    const int channels = c.channels;
    const std::vector<int16_t> theirs = ffmpegSound(path, channels);
    ASSERT_GT(theirs.size(), 44100u * channels);  // ffmpeg read 1.5 s of it
    // Within one packet of the source, in output frames.
    const long packetFrames = long(c.framesPerPacket * 44100 / c.rate) + 2;
    const long frameDifference = long(ours.size() / size_t(channels)) - long(theirs.size() / size_t(channels));
    EXPECT_LE(std::labs(frameDifference), packetFrames) << ours.size() << " samples against " << theirs.size();
    int delay = 0;
    EXPECT_GE(signalToNoise(theirs, ours, channels, 2048, &delay), 40.0) << "delay " << delay;
  }
}

}  // namespace
