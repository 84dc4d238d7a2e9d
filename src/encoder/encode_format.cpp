/*
 * Judges a format in two stages: values required whichever tracks are on, then limits on what the
 * enabled tracks can write. Creating a session runs both in that order, while estimating a size
 * runs the first alone.
 */
#include "encoder/encode_format.h"

#include <limits>

#include "encoder/time_scale.h"
#include "platform/sound/sound_converter.h"
#include "platform/video/mpeg4_encoder.h"

namespace orva::encoder {

int32_t checkEncodeFormat(const ORVA_EncodeFormat& format) {
  if (!(format.video.pixelAspect == 1.0)) return ORVA_ERR_BAD_PARAMETER;
  if (format.audio.bitsPerSample != 16) return ORVA_ERR_BAD_PARAMETER;
  if (format.pixelFormat != 1) return ORVA_ERR_BAD_PARAMETER;
  if (format.audioEnabled == 0 && format.videoEnabled == 0) return ORVA_ERR_BAD_PARAMETER;
  return ORVA_OK;
}

bool compressedFramesFit(int32_t width, int32_t height) {
  // The video pass keeps four of the largest compressed frame in one handle.
  return 4 * platform::video::mpeg4FrameSizeBound(width, height) <= std::numeric_limits<int32_t>::max();
}

int32_t checkWritable(const ORVA_EncodeFormat& format) {
  if (format.videoEnabled != 0) {
    const ORVA_VideoFormat& video = format.video;
    if (video.width < 1 || video.height < 1 || video.width > kLargestFrameSide || video.height > kLargestFrameSide)
      return ORVA_ERR_BAD_PARAMETER;
    // The side checks come first, so the bound is computed only for sides of 1 to 8191.
    if (!compressedFramesFit(video.width, video.height)) return ORVA_ERR_BAD_PARAMETER;
    // The negated comparison also refuses a NaN rate, which a plain greater-than test would let
    // through.
    if (!(video.frameRate <= kHighestFrameRate) || !findVideoTimeScale(video.frameRate)) return ORVA_ERR_BAD_PARAMETER;
  }
  if (format.audioEnabled != 0 && !platform::encodingTakesSource(format.audio.sampleRate, format.audio.channels))
    return ORVA_ERR_BAD_PARAMETER;
  return ORVA_OK;
}

}  // namespace orva::encoder
