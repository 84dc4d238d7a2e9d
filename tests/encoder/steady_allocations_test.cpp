// Once a run is under way, neither a frame nor a sound chunk allocates: counted between the
// host's callbacks, over hundreds of frames and chunks. The only allocations left are those of the
// sample tables growing geometrically (the sizes, chunk offsets and key frames of video; the chunk
// offsets of sound) and of each track's list of blocks added, a few for every doubling of the
// samples, never one per sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "counting_operator_new.h"
#include "encoder_run.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using EncoderAllocationsTest = CoreEncoderTest;

// Counting starts at the callback call numbered from and stops at the one numbered to.
struct Window {
  int64_t calls = 0;
  int64_t from = 0, to = 0;
  long counted = -1;

  void tick() {
    ++calls;
    if (calls == from) {
      countedAllocations.store(0);
      countingAllocations.store(true);
    }
    if (calls == to) {
      countingAllocations.store(false);
      counted = countedAllocations.load();
    }
  }
};

struct Host {
  Window frames, chunks;
  int64_t frameCount = 0;
  int64_t soundFrames = 0, soundFramesGiven = 0;
};

int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  Host& h = *static_cast<Host*>(user);
  h.frames.tick();
  if (h.frames.calls > h.frameCount) return 1;
  // Something that changes from frame to frame, painted without allocating.
  for (int32_t y = 0; y < 120; ++y)
    std::memset(frame + size_t(y) * size_t(stride), int((h.frames.calls * 7 + y) & 0xFF), 160 * 3);
  return 0;
}

int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  Host& h = *static_cast<Host*>(user);
  h.chunks.tick();
  const int64_t frames = std::min<int64_t>(capacity / 4, h.soundFrames - h.soundFramesGiven);
  auto* samples = static_cast<int16_t*>(buffer);
  for (int64_t i = 0; i < frames; ++i) {
    const auto value = int16_t(6000 * std::sin(double(h.soundFramesGiven + i) * 0.06));
    samples[2 * i] = value;
    samples[2 * i + 1] = int16_t(value / 2);
  }
  h.soundFramesGiven += frames;
  *written = int32_t(frames * 4);
  return 0;
}

TEST_F(EncoderAllocationsTest, FramesAndSoundChunksAllocateNothing) {
  Host host;
  host.frameCount = 320;
  host.frames.from = 10;
  host.frames.to = 310;
  host.soundFrames = 44100 * 22;
  host.chunks.from = 5;
  host.chunks.to = 205;
  const ORVA_EncodeFormat format = encodeFormat(160, 120, 25, 0.5, 44100, 2, 0.8);
  ORVA_EncoderSession* session = nullptr;
  ASSERT_EQ(encoder->Create(encoder, &session, utf16(dir + "/steady.mov").c_str(), &format), ORVA_OK);
  session->SetFrameSource(session, frameSource, &host);
  session->SetAudioSource(session, audioSource, &host);
  const int32_t ran = session->Run(session);
  session->Destroy(session);
  ASSERT_EQ(ran, ORVA_OK);
  ASSERT_GE(host.frames.counted, 0);
  ASSERT_GE(host.chunks.counted, 0);
  // Doublings of a table between sample 10 and 310: at most 5 (16, 32, ..., 256); three tables
  // and the list of blocks added, which the chunks are laid out from.
  EXPECT_LE(host.frames.counted, 4 * 6) << "over 300 frames";
  // Between chunk 5 and 205: at most 6 doublings of one table and of the block list.
  EXPECT_LE(host.chunks.counted, 2 * 7) << "over 200 sound chunks";
}

}  // namespace
}  // namespace orva::test
