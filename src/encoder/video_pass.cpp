// The video pass: a video track whose frames the host writes into one 24-bit frame buffer, each
// compressed as MPEG-4 video and added to the track's media as one sample.
#include <cstdint>
#include <limits>

#include "encoder/encoder_passes.h"
#include "encoder/presets.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/movie/movie_writing.h"
#include "platform/runtime/fixed_point.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/truncate.h"
#include "platform/video/compression_sequence.h"
#include "platform/video/image_compression.h"
#include "platform/video/offscreen.h"
#include "platform/video/regions.h"

namespace orva::encoder {
namespace {

namespace pf = orva::platform;

constexpr int32_t kHighestQuality = 1023;
constexpr int32_t kTemporalQuality = 512;
// A key frame at least every 12 frames, about every half second at 25 frames per second.
constexpr int32_t kKeyFrameRate = 12;
constexpr int16_t kFrameDepth = 24;
constexpr int16_t kSampleNotSync = 1;

// The casts hold because a session's frame sides are limited to 32767 at creation.
pf::Rect frameRect(const EncoderSession& s) {
  pf::Rect rect;
  pf::setRect(&rect, 0, 0, int16_t(s.frameWidth), int16_t(s.frameHeight));
  return rect;
}

// Rows of the frame buffer: three bytes a pixel, padded to a multiple of four.
int32_t frameStride(int32_t width) {
  // Width 322 gives 966 bytes, padded to 968. The host is told this figure and must step its rows
  // by it.
  int32_t stride = width * 3;
  while (stride % 4 != 0) ++stride;
  return stride;
}

}  // namespace

int32_t setUpVideo(EncoderSession& s) {
  s.videoTrack = pf::newMovieTrack(s.movie, pf::fixedRatio(int16_t(s.frameWidth), 1),
                                   pf::fixedRatio(int16_t(s.frameHeight), 1), 0);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;
  s.videoMedia = pf::newTrackMedia(s.videoTrack, pf::kMediaTypeVideo, s.timeScale, nullptr, 0);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;
  if (pf::beginMediaEdits(s.videoMedia) != pf::err::noErr) return ORVA_ERR_FAILED;

  pf::Rect rect = frameRect(s);
  if (pf::newOffscreen(&s.offscreen, kFrameDepth, &rect, nullptr, nullptr, 0) != pf::err::noErr) return ORVA_ERR_FAILED;
  const pf::PixMap pixels = pf::offscreenPixMap(s.offscreen);
  pf::lockPixels(pixels);

  int32_t maxSize = 0;
  if (pf::maxCompressionSize(pixels, &rect, 0, kHighestQuality, s.codecType, s.codecComponent, &maxSize) !=
      pf::err::noErr)
    return ORVA_ERR_FAILED;
  // Four times the largest frame, as a margin; formed in 64 bits, since for large frames the
  // product leaves int32.
  const int64_t bufferSize = int64_t(maxSize) * 4;
  if (maxSize <= 0 || bufferSize > std::numeric_limits<int32_t>::max()) return ORVA_ERR_FAILED;
  s.frameDataHandle = pf::newHandle(int32_t(bufferSize));
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_FAILED;
  pf::moveHandleHigh(s.frameDataHandle);
  pf::lockHandle(s.frameDataHandle);
  s.frameData = *s.frameDataHandle;

  s.imageDescription = pf::newHandle(4);
  if (pf::memoryError() != pf::err::noErr) return ORVA_ERR_FAILED;

  if (pf::compressSequenceBegin(&s.compressionSequence, pixels, nullptr, &rect, &rect, kFrameDepth, s.codecType,
                                s.codecComponent, kHighestQuality, kTemporalQuality, kKeyFrameRate, nullptr,
                                s.codecFlags, s.imageDescription) != pf::err::noErr)
    return ORVA_ERR_FAILED;
  pf::DataRateParams rates{};
  if (pf::getCSequenceDataRateParams(s.compressionSequence, &rates) != pf::err::noErr) return ORVA_ERR_FAILED;

  s.videoBitRate = videoBitRate(s.frameWidth, s.frameHeight, s.videoPoint->factor, s.videoFormat.frameRate);
  rates.dataRate = truncateToInt32(s.videoBitRate * 0.125);
  rates.dataOverrun = 0;
  rates.frameDuration = truncateToInt32(1000.0 / s.videoFormat.frameRate);
  rates.keyFrameRate = kKeyFrameRate;
  rates.minSpatialQuality = 0;
  rates.minTemporalQuality = 0;
  if (pf::setCSequenceDataRateParams(s.compressionSequence, &rates) != pf::err::noErr) return ORVA_ERR_FAILED;
  return ORVA_OK;
}

namespace {

// Adds one compressed frame to the media from frameDataHandle and counts it; the progress
// callback may cancel the run after it. The one place where frames reach the track, in order.
int32_t addCompressedFrame(EncoderSession& s, int32_t size, uint8_t similarity) {
  const int16_t flags = similarity != 0 ? kSampleNotSync : 0;
  if (pf::addMediaSample(s.videoMedia, s.frameDataHandle, 0, size, s.frameDuration, s.imageDescription, 1, flags,
                         nullptr) != pf::err::noErr)
    return ORVA_ERR_ENCODE;
  s.videoFramesWritten += 1;
  s.videoBytesWritten += int64_t(size);
  if (s.progressProc != nullptr && s.progressProc(s.progressUser, &s.slots) == 0) return ORVA_ERR_CANCELLED;
  return ORVA_OK;
}

// Adds the queued frames that the rule hands back, in order.
int32_t addQueuedFrames(EncoderSession& s, pf::TakeFrameRule rule) {
  for (;;) {
    int32_t size = 0;
    uint8_t similarity = 0;
    bool taken = false;
    if (pf::compressSequenceTakeFrame(s.compressionSequence, rule, s.frameData, &size, &similarity, &taken) !=
        pf::err::noErr)
      return ORVA_ERR_ENCODE;
    if (!taken) return ORVA_OK;
    if (const int32_t result = addCompressedFrame(s, size, similarity); result != ORVA_OK) return result;
  }
}

// Frames compressed on several encoders while the host draws the next: each frame is queued
// as soon as the host has drawn it, and the compressed ones are added as they come back.
int32_t writeQueuedFrames(EncoderSession& s, uint8_t* frame, int32_t stride) {
  pf::Rect rect = frameRect(s);
  const pf::PixMap pixels = pf::offscreenPixMap(s.offscreen);
  do {
    if (pf::compressSequenceQueueFrame(s.compressionSequence, pixels, &rect) != pf::err::noErr) return ORVA_ERR_ENCODE;
    if (const int32_t result = addQueuedFrames(s, pf::TakeFrameRule::room); result != ORVA_OK) return result;
  } while (s.frameSourceProc(s.frameSourceUser, &s.slots, frame, stride) == 0);
  return addQueuedFrames(s, pf::TakeFrameRule::all);
}

}  // namespace

int32_t writeVideoFrames(EncoderSession& s) {
  pf::Rect rect = frameRect(s);
  const pf::PixMap pixels = pf::offscreenPixMap(s.offscreen);
  uint8_t* frame = pf::pixBaseAddr(pixels);
  const int32_t stride = frameStride(s.frameWidth);
  if (s.frameSourceProc(s.frameSourceUser, &s.slots, frame, stride) != 0) return ORVA_OK;
  if (pf::compressSequenceQueues(s.compressionSequence)) return writeQueuedFrames(s, frame, stride);
  for (;;) {
    int32_t size = 0;
    uint8_t similarity = 0;
    if (pf::compressSequenceFrame(s.compressionSequence, pixels, &rect, s.codecFlags, s.frameData, &size, &similarity,
                                  nullptr) != pf::err::noErr)
      return ORVA_ERR_ENCODE;
    if (const int32_t result = addCompressedFrame(s, size, similarity); result != ORVA_OK) return result;
    if (s.frameSourceProc(s.frameSourceUser, &s.slots, frame, stride) != 0) return ORVA_OK;
  }
}

// The sequence ends before the media is closed, and its member is cleared so that the session
// keeps no ended sequence. The whole media then goes into the track from time 0 at normal speed.
int32_t finishVideo(EncoderSession& s) {
  pf::cdSequenceEnd(s.compressionSequence);
  s.compressionSequence = nullptr;
  if (pf::endMediaEdits(s.videoMedia) != pf::err::noErr) return ORVA_ERR_ENCODE;
  if (pf::insertMediaIntoTrack(s.videoTrack, 0, 0, pf::mediaDuration(s.videoMedia), 0x00010000) != pf::err::noErr)
    return ORVA_ERR_ENCODE;
  return ORVA_OK;
}

}  // namespace orva::encoder
