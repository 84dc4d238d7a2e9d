// A decoder session opened through a decoder type, destroyed with the object; and helpers that
// read a whole movie's sound or pictures through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva.h"

namespace orva::test {

// For tests that link the core: the plug-in started from it, its decoder type, and a scratch
// directory named for the test.
class CoreDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const ORVA_DecoderType* decoder = nullptr;
  std::string dir;
};

struct Session {
  Session(const ORVA_DecoderType* type, const std::string& path, double startSeconds = 0.0, int32_t pixelFormat = 1);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int32_t openResult = ORVA_ERR_FAILED;
  ORVA_DecoderSession* s = nullptr;

  ORVA_StreamInfo streamInfo() const;
  ORVA_AudioFormat audioDataFormat() const;
};

struct SoundChunk {
  double time = 0;
  int32_t bytes = 0;
};

// Reads chunks until ReadAudio stops; samples receive the PCM, chunks each chunk's time and size,
// and the result is the code that stopped the reading (-3 at the end).
int32_t readAllSound(ORVA_DecoderSession* s, std::vector<int16_t>& samples, std::vector<SoundChunk>* chunks = nullptr,
                     size_t maxSamples = SIZE_MAX);

// Signal-to-noise ratio in dB of test against reference, after shifting test by the delay (in
// frames, within +-maxDelay) that matches best; delay receives it.
double signalToNoise(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
                     int maxDelay, int* delay);

}  // namespace orva::test
