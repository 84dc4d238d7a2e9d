// Quality presets: the audio preset table with its QDesign Music 2 configuration blocks, the video
// quality curve, the nearest-entry look-ups and the bit-rate and size formulas.
#pragma once

#include <cstdint>
#include <span>

#include "platform/runtime/types.h"

namespace orva::encoder {

struct AudioPreset {
  double quality;            // matched against the host's audioQuality
  double bitRate;            // nominal compressed bits per second
  int32_t sampleRate;        // output sample rate in Hz
  int32_t channels;          // output channel count
  int32_t bits;              // output sample size in bits
  platform::FourCC codec;    // "QDM2" or "ima4"
  const uint8_t* extension;  // codec configuration bytes for the sound description, or null
  int32_t extensionLength;   // 56, or 0 without extension
};

struct VideoQualityPoint {
  double quality;  // matched against the host's videoQuality
  double factor;   // bits per pixel per frame
};

constexpr int32_t kAudioPresetCount = 11;
constexpr int32_t kVideoQualityPointCount = 1001;

std::span<const AudioPreset, kAudioPresetCount> audioPresets();
// The curve; every point is zero until buildVideoQualityCurve has run.
std::span<const VideoQualityPoint, kVideoQualityPointCount> videoQualityCurve();

// Shows the curve from now on. Runs at every successful start-up, on any thread, beside readers:
// the curve itself is constant and never written.
void buildVideoQualityCurve();

// The entry whose quality is nearest to the requested one; the earlier entry wins a tie, and a
// quality 100 or more away from every entry (or a NaN) gives the first entry.
const AudioPreset& nearestAudioPreset(double quality);
const VideoQualityPoint& nearestVideoQualityPoint(double quality);

// Bits per second for frames of width x height at frameRate with a curve point's factor.
double videoBitRate(int32_t width, int32_t height, double factor, double frameRate);
// Bytes of seconds of sound for a preset written with channels channels.
int64_t soundSize(const AudioPreset& preset, int32_t channels, double seconds);
// Bytes of seconds of video at bitRate, with the safety margin of the size estimate mode.
int64_t videoSize(double bitRate, double seconds, int32_t mode);

}  // namespace orva::encoder
