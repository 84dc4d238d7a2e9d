// The video media's time scale: the smallest of 600, 6000, 60000, ... in which one frame lasts a
// whole number of units closely enough that the movie's timing drifts by at most a tenth of a
// second over four hours.
#pragma once

#include <cstdint>
#include <optional>

namespace orva::encoder {

struct VideoTimeScale {
  int32_t timeScale = 0;
  int32_t frameDuration = 0;  // in timeScale units, truncated
};

// None for a frame rate that is not a positive finite number, or one so high that no time scale
// within int32 meets the bound (some 4000 frames per second and more).
std::optional<VideoTimeScale> findVideoTimeScale(double frameRate);

}  // namespace orva::encoder
