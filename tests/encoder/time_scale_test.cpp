// The video media's time scale for common and awkward frame rates, and the rates refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoder/time_scale.h"

namespace orva::test {
namespace {

struct Row {
  double frameRate;
  int32_t timeScale;
  int32_t frameDuration;
};

TEST(VideoTimeScale, SmallestScaleWithinADriftOfATenthOfASecondOverFourHours) {
  const Row rows[] = {
      {10, 600, 60},
      {12, 600, 50},
      {12.5, 600, 48},
      {15, 600, 40},
      {24, 600, 25},
      {25, 600, 24},
      {30, 600, 20},
      {50, 600, 12},
      {60, 600, 10},
      {29.97, 60000, 2002},
      {30000.0 / 1001, 60000, 2002},
      {59.94, 60000, 1001},
      {23.976, 600000, 25025},
      {7, 600000, 85714},
      // The reciprocal is taken first, then multiplied by the scale: 1 / (100 / 7) is a little
      // below 0.07 in binary, so 600 and 6000 units give 41 and 419 (too short), and 60000 the
      // exact 4200. Multiplying first would give 600 / 42.
      {100.0 / 7, 60000, 4200},
      {200.0 / 7, 60000, 2100},
      {50.0 / 7, 60000, 8400},
      {25.0 / 7, 60000, 16800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frameRate);
    const auto found = encoder::findVideoTimeScale(row.frameRate);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->timeScale, row.timeScale);
    EXPECT_EQ(found->frameDuration, row.frameDuration);
  }
}

TEST(VideoTimeScale, RatesNoTimeScaleCanFollowAreRefused) {
  for (double rate : {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity(), 7777777.3, 4.5e9}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(encoder::findVideoTimeScale(rate).has_value());
  }
  // A slow rate, and a fast one that a large scale still follows exactly, are taken.
  EXPECT_TRUE(encoder::findVideoTimeScale(0.5).has_value());
  EXPECT_TRUE(encoder::findVideoTimeScale(1e6).has_value());
}

}  // namespace
}  // namespace orva::test
