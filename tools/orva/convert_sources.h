// What orva convert hands the encoder: the decoder's pictures at the output's frame times, and the
// decoder's sound in pieces of the size the encoder asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "orva.h"
#include "picture_steps.h"
#include "platform/runtime/part_threads.h"

namespace orva::tool {

// The typical time between the first pictures of a movie (up to 120 of them), from a session of
// its own; 0 when the movie has fewer than two pictures.
double typicalFrameDuration(ORVA_DecoderSession* session);
// The common frame rate (a whole or half rate such as 7.5, 15 or 25, or 23.976, 29.97, 59.94,
// 119.88) that rate stands for, or 0 when it is close to none.
double commonFrameRate(double rate);
// The frame rate of that duration, the common rate it stands for when it is that close to one.
double frameRateOf(double frameDuration);

// Pictures for frames at i / frameRate seconds: a picture is repeated while the next one is not
// due yet and skipped when a later one is, so the output keeps the input's timing. A picture of
// another size than the frame is scaled to it (nearest pixel), a picture the frame only pads (one
// more column or row, to an even size) is copied with its last column and row repeated.
class FrameFeeder {
 public:
  FrameFeeder(ORVA_DecoderSession* decoder, int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
              double frameRate, double videoEnd);
  // Writes frame number next() into rows of stride bytes; false when the video has ended.
  bool fill(uint8_t* frame, int32_t stride);
  int64_t framesGiven() const { return given_; }
  const PictureSteps& steps() const { return steps_; }

 private:
  bool advanceTo(double time, uint8_t* frame, int32_t stride);
  void draw(uint8_t* frame, int32_t stride);
  void copyRows(const uint8_t* pixels, int32_t sourceStride, uint8_t* frame, int32_t stride, int32_t firstRow,
                int32_t endRow) const;
  ORVA_DecoderSession* decoder_;
  PictureSteps steps_;
  int32_t sourceWidth_, width_, height_;
  double frameRate_, videoEnd_;
  bool havePicture_ = false, decoderEnded_ = false, pendingValid_ = false;
  double pendingTime_ = 0;
  int64_t given_ = 0;
  std::vector<int32_t> columnOf_, rowOf_;
  // Large pictures are copied in bands of rows on threads of the tool's: one thread copies about
  // 8 GB/s, a few of them several times that.
  platform::PartThreads copyParts_;
};

// The decoder's sound, 16-bit PCM, handed over in pieces of at most the capacity asked for; the
// rest of a chunk waits for the next call.
class SoundFeeder {
 public:
  // frameBytes: the bytes of one sample frame (2 x channels); pieces hold whole frames.
  SoundFeeder(ORVA_DecoderSession* decoder, int32_t frameBytes, int32_t sampleRate)
      : decoder_(decoder), frameBytes_(frameBytes), sampleRate_(sampleRate) {}
  int32_t fill(void* buffer, int32_t capacity);
  int64_t bytesGiven() const { return given_; }
  // The result of the read that ended the sound (ORVA_ERR_END_OF_STREAM at the normal end).
  int32_t endResult() const { return endResult_; }

 private:
  ORVA_DecoderSession* decoder_;
  int32_t frameBytes_;
  int32_t sampleRate_;
  bool started_ = false;
  int64_t silenceLeft_ = 0;  // bytes of silence still to hand over before the first chunk
  const uint8_t* chunk_ = nullptr;
  int32_t chunkBytes_ = 0, chunkUsed_ = 0;
  int64_t given_ = 0;
  int32_t endResult_ = ORVA_OK;
};

}  // namespace orva::tool
