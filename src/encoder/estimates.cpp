#include "encoder/estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encoder/encode_format.h"
#include "encoder/presets.h"
#include "platform/runtime/truncate.h"

namespace orva::encoder {
namespace {

int32_t makeEven(int32_t value) {
  if (value % 2 == 0) return value;
  // The largest int32 is odd and cannot grow.
  return value == std::numeric_limits<int32_t>::max() ? value - 1 : value + 1;
}

// About the most pixels a frame of the video pass may have (compressedFramesFit).
constexpr double kLargestFrameArea = 8191.0 * 5408.0;

// An even side that Create takes.
int32_t evenSide(int32_t value) { return std::clamp(makeEven(value), 2, kLargestFrameSide / 2 * 2); }

}  // namespace

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // Only operands of the same sign can overflow, so the sign of b alone tells which end was
  // passed.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

int32_t adjustAudioFormat(ORVA_AudioFormat& format) {
  format.bitsPerSample = 16;
  return ORVA_OK;
}

int32_t adjustVideoFormat(ORVA_VideoFormat& format) {
  // An aspect that is not a positive finite number says nothing about the pixels: square.
  const double aspect = format.pixelAspect;
  if (std::isfinite(aspect) && aspect > 1.0)
    format.width = truncateToInt32(double(format.width) * aspect);
  else if (std::isfinite(aspect) && aspect > 0.0 && aspect < 1.0)
    format.height = truncateToInt32(double(format.height) / aspect);
  format.pixelAspect = 1.0;
  format.width = evenSide(format.width);
  format.height = evenSide(format.height);
  // A frame too large for the video pass's buffer keeps its shape at the largest size that fits.
  if (!compressedFramesFit(format.width, format.height)) {
    const double scale = std::sqrt(double(kLargestFrameArea) / (double(format.width) * double(format.height)));
    format.width = evenSide(truncateToInt32(format.width * scale) / 2 * 2);
    format.height = evenSide(truncateToInt32(format.height * scale) / 2 * 2);
    while (!compressedFramesFit(format.width, format.height)) format.height -= 2;
  }
  return ORVA_OK;
}

int32_t estimateSize(int64_t& size, const ORVA_EncodeFormat& format, double seconds, int32_t mode,
                     int64_t* paddedSize) {
  if (const int32_t check = checkEncodeFormat(format); check != ORVA_OK) return check;
  int64_t soundPart = 0;
  if (format.audioEnabled != 0) {
    const AudioPreset& preset = nearestAudioPreset(format.audioQuality);
    const int32_t channels = std::min(preset.channels, format.audio.channels);
    soundPart = soundSize(preset, channels, seconds);
  }
  int64_t videoPart = 0;
  if (format.videoEnabled != 0) {
    const VideoQualityPoint& point = nearestVideoQualityPoint(format.videoQuality);
    const double bitRate = videoBitRate(format.video.width, format.video.height, point.factor, format.video.frameRate);
    videoPart = videoSize(bitRate, seconds, mode);
  }
  const int64_t total = saturatingAdd(saturatingAdd(soundPart, videoPart), kContainerOverhead);
  size = total;
  if (paddedSize != nullptr) *paddedSize = saturatingAdd(total, 500000);
  return ORVA_OK;
}

}  // namespace orva::encoder
