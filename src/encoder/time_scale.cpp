#include "encoder/time_scale.h"

#include <cmath>
#include <limits>

#include "platform/runtime/truncate.h"

namespace orva::encoder {
namespace {

// |relative error of one frame's duration| x the seconds in four hours.
double driftOverFourHours(int32_t frameDuration, double frameRate, int32_t timeScale) {
  return std::fabs((double(frameDuration) * frameRate / double(timeScale) - 1.0) * 4.0 * 60.0 * 60.0);
}

}  // namespace

std::optional<VideoTimeScale> findVideoTimeScale(double frameRate) {
  if (!std::isfinite(frameRate) || frameRate <= 0) return std::nullopt;
  int32_t timeScale = 600;
  for (;;) {
    // The reciprocal first, then the product: the order decides the last bit of some durations.
    const int32_t frameDuration = truncateToInt32((1.0 / frameRate) * double(timeScale));
    if (driftOverFourHours(frameDuration, frameRate, timeScale) <= 0.1) return VideoTimeScale{timeScale, frameDuration};
    if (timeScale > std::numeric_limits<int32_t>::max() / 10) return std::nullopt;
    timeScale *= 10;
  }
}

}  // namespace orva::encoder
