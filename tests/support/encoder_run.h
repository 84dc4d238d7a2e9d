// Writing a movie through an encoder type, as a host does: frames painted into the encoder's
// buffer, host PCM handed over in the pieces asked for, and what the callbacks saw.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva.h"

namespace orva::test {

// For tests that link the core: the plug-in started from it, its two types, and a scratch
// directory named for the test.
class CoreEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const ORVA_EncoderType* encoder = nullptr;
  const ORVA_DecoderType* decoder = nullptr;
  std::string dir;
};

// Paints frame number index (width x height, rows of stride bytes, red-green-blue).
using FramePainter = std::function<void(int64_t index, uint8_t* frame, int32_t stride, int32_t width, int32_t height)>;

// Moving, natural-looking content: soft gradients, shapes that move, a little noise.
void paintMovingScene(int64_t index, uint8_t* frame, int32_t stride, int32_t width, int32_t height);

struct EncodeInput {
  ORVA_EncodeFormat format{};
  int64_t frames = 0;  // frames the frame source gives
  FramePainter painter = paintMovingScene;
  std::vector<int16_t> sound;  // host PCM, interleaved, handed over in full
  // Returns 0 (cancel) at this progress call (1-based); 0 never cancels.
  int64_t cancelAtProgressCall = 0;
};

struct EncodeOutcome {
  int32_t createResult = ORVA_ERR_FAILED;
  int32_t runResult = ORVA_ERR_FAILED;
  int64_t framesGiven = 0;
  int64_t frameSourceCalls = 0;
  int64_t soundBytesGiven = 0;
  int64_t audioSourceCalls = 0;
  std::vector<int32_t> capacities;    // of every audio source call
  std::vector<double> progress;       // GetProgress at every progress call
  std::vector<int64_t> runningSizes;  // EstimateRunningSize at every progress call
  bool userValuesRight = true;        // every callback got its own user value and the session
  bool bufferSteady = true;           // every frame call got the same pointer and stride
  int32_t stride = 0;
  std::vector<uint8_t> firstFrame, middleFrame;  // the painted frames 0 and frames / 2, packed rows
  int64_t finalRunningSize = 0;
};

// Creates a session at path, registers the callbacks, runs it and destroys it.
EncodeOutcome encodeMovie(const ORVA_EncoderType* encoder, const std::string& path, const EncodeInput& input);

// A format of square pixels, 16-bit sound and pixel format 1, with video and/or sound.
ORVA_EncodeFormat encodeFormat(int32_t width, int32_t height, double frameRate, double videoQuality,
                               int32_t sampleRate = 0, int32_t channels = 0, double audioQuality = 0.8);

// Peak signal-to-noise ratio in dB of two packed RGB frames of the same size.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace orva::test
