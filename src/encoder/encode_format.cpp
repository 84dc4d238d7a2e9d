/*
 * Checks a format field by field and returns at the first value refused; it only reads, so a
 * refusal leaves nothing to undo.
 */
#include "encoder/encode_format.h"

namespace orva::encoder {

int32_t checkEncodeFormat(const ORVA_EncodeFormat& format) {
  if (!(format.video.pixelAspect == 1.0)) return ORVA_ERR_BAD_PARAMETER;
  if (format.audio.bitsPerSample != 16) return ORVA_ERR_BAD_PARAMETER;
  if (format.pixelFormat != 1) return ORVA_ERR_BAD_PARAMETER;
  if (format.audioEnabled == 0 && format.videoEnabled == 0) return ORVA_ERR_BAD_PARAMETER;
  return ORVA_OK;
}

}  // namespace orva::encoder
