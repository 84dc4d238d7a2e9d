#include "encoder/encode_format.h"

#include "encoder/time_scale.h"
#include "platform/sound/sound_converter.h"

namespace orva::encoder {

int32_t checkEncodeFormat(const ORVA_EncodeFormat& format) {
  if (!(format.video.pixelAspect == 1.0)) return ORVA_ERR_BAD_PARAMETER;
  if (format.audio.bitsPerSample != 16) return ORVA_ERR_BAD_PARAMETER;
  if (format.pixelFormat != 1) return ORVA_ERR_BAD_PARAMETER;
  if (format.audioEnabled == 0 && format.videoEnabled == 0) return ORVA_ERR_BAD_PARAMETER;
  return ORVA_OK;
}

int32_t checkWritable(const ORVA_EncodeFormat& format) {
  if (format.videoEnabled != 0) {
    const ORVA_VideoFormat& video = format.video;
    if (video.width < 1 || video.height < 1 || video.width > kLargestFrameSide || video.height > kLargestFrameSide)
      return ORVA_ERR_BAD_PARAMETER;
    if (!(video.frameRate <= kHighestFrameRate) || !findVideoTimeScale(video.frameRate)) return ORVA_ERR_BAD_PARAMETER;
  }
  if (format.audioEnabled != 0 && !platform::encodingTakesSource(format.audio.sampleRate, format.audio.channels))
    return ORVA_ERR_BAD_PARAMETER;
  return ORVA_OK;
}

}  // namespace orva::encoder
