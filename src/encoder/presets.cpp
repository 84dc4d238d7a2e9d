/*
 * Turns a host's quality number into encoder settings and file size figures. A quality picks a row
 * of a fixed audio table or a point of a video curve; the row then feeds the sound size, while the
 * point's factor goes through the video bit rate into the video size. Tables and curve are built
 * at compile time, so look-ups return references that stay valid for the whole program. The only
 * state that changes is one flag, which must be set before video look-ups give usable factors.
 */
#include "encoder/presets.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/runtime/truncate.h"

namespace orva::encoder {
namespace {

using platform::fourCC;
using platform::FourCC;

// One QDesign Music 2 configuration: an "frma" atom naming the codec, a 36-byte "QDCA" atom and a
// terminating atom, every value big-endian.
constexpr std::array<uint8_t, 56> qdm2Extension(uint32_t sampleRate, uint32_t bitRate, uint32_t blockValue) {
  // The atoms take 12 + 36 + 8 = 56 bytes, each length word counting itself; blockValue is word
  // 11, hence offset 44.
  const uint32_t words[14] = {12,         fourCC("frma"), fourCC("QDM2"), 36,  fourCC("QDCA"), 1, 1,
                              sampleRate, bitRate,        2048,           128, blockValue,     8, 0};
  std::array<uint8_t, 56> bytes{};
  for (size_t i = 0; i < 14; ++i) {
    bytes[i * 4 + 0] = uint8_t(words[i] >> 24);
    bytes[i * 4 + 1] = uint8_t(words[i] >> 16);
    bytes[i * 4 + 2] = uint8_t(words[i] >> 8);
    bytes[i * 4 + 3] = uint8_t(words[i]);
  }
  return bytes;
}

// The value at offset 44 is bit rate x 2048 / (8 x sample rate), rounded down to an even number.
constexpr uint32_t qdm2BlockValue(uint32_t sampleRate, uint32_t bitRate) {
  // For 22050 Hz and 32000 bit/s: 65536000 / 176400 gives 371, and clearing the lowest bit gives
  // 370. The product is formed in 64 bits because it would leave 32 bits from 2097152 bit/s up.
  return uint32_t(uint64_t(bitRate) * 2048 / (8 * uint64_t(sampleRate))) & ~1u;
}

constexpr std::array<uint8_t, 56> kQdm2Block1 = qdm2Extension(16000, 10000, 160);
constexpr std::array<uint8_t, 56> kQdm2Block2 = qdm2Extension(16000, 12000, 192);
constexpr std::array<uint8_t, 56> kQdm2Block3 = qdm2Extension(16000, 16000, 256);
constexpr std::array<uint8_t, 56> kQdm2Block4 = qdm2Extension(22050, 20000, 232);
constexpr std::array<uint8_t, 56> kQdm2Block5 = qdm2Extension(22050, 24000, 278);
constexpr std::array<uint8_t, 56> kQdm2Block6 = qdm2Extension(22050, 32000, 370);
constexpr std::array<uint8_t, 56> kQdm2Block7 = qdm2Extension(22050, 40000, 464);
constexpr std::array<uint8_t, 56> kQdm2Block8 = qdm2Extension(22050, 48000, 556);

// The numbers are repeated here, not read from the blocks, so a changed or added block needs its
// term changed or added too.
static_assert(qdm2BlockValue(16000, 10000) == 160 && qdm2BlockValue(16000, 12000) == 192 &&
                  qdm2BlockValue(16000, 16000) == 256 && qdm2BlockValue(22050, 20000) == 232 &&
                  qdm2BlockValue(22050, 24000) == 278 && qdm2BlockValue(22050, 32000) == 370 &&
                  qdm2BlockValue(22050, 40000) == 464 && qdm2BlockValue(22050, 48000) == 556,
              "block values follow from rate and bit rate");

constexpr FourCC kQdm2 = fourCC("QDM2");
constexpr FourCC kIma4 = fourCC("ima4");

// Bit rate and sample rate of a QDM2 row must match those inside its block, as nothing here
// compares them.
constexpr AudioPreset kAudioPresets[kAudioPresetCount] = {
    {0.04, 10000, 16000, 1, 16, kQdm2, kQdm2Block1.data(), 56},
    {0.08, 12000, 16000, 1, 16, kQdm2, kQdm2Block2.data(), 56},
    {0.12, 16000, 16000, 1, 16, kQdm2, kQdm2Block3.data(), 56},
    {0.15, 20000, 22050, 1, 16, kQdm2, kQdm2Block4.data(), 56},
    {0.18, 24000, 22050, 1, 16, kQdm2, kQdm2Block5.data(), 56},
    {0.23, 32000, 22050, 1, 16, kQdm2, kQdm2Block6.data(), 56},
    {0.27, 40000, 22050, 1, 16, kQdm2, kQdm2Block7.data(), 56},
    {0.3, 48000, 22050, 1, 16, kQdm2, kQdm2Block8.data(), 56},
    {0.4, 176400, 22050, 2, 16, kIma4, nullptr, 0},
    {0.5, 256000, 32000, 2, 16, kIma4, nullptr, 0},
    {0.8, 352800, 44100, 2, 16, kIma4, nullptr, 0},
};

using VideoCurve = std::array<VideoQualityPoint, kVideoQualityPointCount>;

constexpr VideoCurve makeVideoQualityCurve() {
  VideoCurve curve{};
  const int32_t count = kVideoQualityPointCount;
  const double step = 1.0 / double(count - 1);
  for (int32_t i = 0; i < count; ++i) {
    const double x = double(i) * step;
    double factor;
    // The three pieces meet at their ends: the factor runs from 0.04 at 0 to 0.2 at 0.5, 0.23 at
    // 0.75 and 0.5 at 1. A changed constant in one piece makes a jump unless its neighbour
    // follows.
    if (x < 0.5)
      factor = 2 * x * 0.16 + 0.04;
    else if (x < 0.75)
      factor = (x - 0.5) * 4 * 0.03 + 0.2;
    else
      factor = (x - 0.75) * 4 * 0.27 + 0.23;
    curve[size_t(i)] = {x, factor};
  }
  return curve;
}

// The curve is computed once, at compile time, and never written: readers on any thread only
// choose between it and the zeros shown before the first start-up, by a flag set once.
constexpr VideoCurve kVideoCurve = makeVideoQualityCurve();
constexpr VideoCurve kCurveBeforeStartUp{};
std::atomic<bool> curvePublished{false};

const VideoCurve& videoCurve() {
  return curvePublished.load(std::memory_order_acquire) ? kVideoCurve : kCurveBeforeStartUp;
}

template <typename Entry>
const Entry& nearestEntry(std::span<const Entry> entries, double quality) {
  const Entry* best = &entries[0];
  double smallest = 100.0;
  for (const Entry& entry : entries) {
    const double distance = std::fabs(entry.quality - quality);
    if (distance < smallest) {
      smallest = distance;
      best = &entry;
    }
  }
  return *best;
}

}  // namespace

std::span<const AudioPreset, kAudioPresetCount> audioPresets() { return std::span(kAudioPresets); }

// The choice is made at the call: a span taken before start-up goes on showing zeros afterwards.
std::span<const VideoQualityPoint, kVideoQualityPointCount> videoQualityCurve() {
  return std::span<const VideoQualityPoint, kVideoQualityPointCount>(videoCurve());
}

void buildVideoQualityCurve() { curvePublished.store(true, std::memory_order_release); }

const AudioPreset& nearestAudioPreset(double quality) {
  return nearestEntry(std::span<const AudioPreset>(kAudioPresets), quality);
}

// Before start-up all points have quality 0, so the first one is returned and its zero factor
// leads to a bit rate of 0.
const VideoQualityPoint& nearestVideoQualityPoint(double quality) {
  return nearestEntry(std::span<const VideoQualityPoint>(videoCurve()), quality);
}

// Partial 16 x 16 blocks count as whole ones: 1920 x 1080 becomes 120 x 68 blocks, or 2088960
// pixels, which at factor 0.2 and 25 frames per second gives 10444800 bit/s.
double videoBitRate(int32_t width, int32_t height, double factor, double frameRate) {
  const int64_t blocksWide = (int64_t(width) + 15) / 16;
  const int64_t blocksHigh = (int64_t(height) + 15) / 16;
  // A 32-bit pixel count, as the codec's rate control counts it.
  const int32_t pixels = int32_t(uint32_t(blocksWide) * uint32_t(blocksHigh) * 256u);
  return double(pixels) * factor * frameRate;
}

int64_t soundSize(const AudioPreset& preset, int32_t channels, double seconds) {
  if (preset.codec == kIma4) {
    const int64_t frames = truncateToInt64(double(preset.sampleRate) * seconds);
    // Saturates rather than overflow for absurd durations or channel counts from a host.
    int64_t samples = 0;
    // The product is the size in bytes of the sound as 16-bit PCM. On overflow the signs of the
    // two factors decide which end of the range stands in for it.
    if (__builtin_mul_overflow(int64_t(channels) * 2, frames, &samples))
      samples =
          (channels < 0) != (frames < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // A quarter of the PCM size plus 4 bytes for each whole 64 frames: one second of 44100 Hz
    // stereo gives 44100 + 689 x 4 = 46856.
    return samples / 4 + (frames / 64) * 4;
  }
  // The channel count plays no part here; the preset's bit rate covers the whole stream, with 5 %
  // added. Ten seconds at 10000 bit/s give 13125 bytes.
  return truncateToInt64(preset.bitRate * 0.125 * 1.05 * seconds);
}

int64_t videoSize(double bitRate, double seconds, int32_t mode) {
  // The floor comes before the size is formed, so mode 3 at 300000 bit/s for ten seconds counts
  // 625000 bytes, then 812500 with its margin.
  if (mode == 3 && bitRate < 500000) bitRate = 500000;
  const int64_t size = truncateToInt64(bitRate * 0.125 * seconds);
  switch (mode) {
    case 1: return truncateToInt64(double(size) * 1.04);
    case 2: return truncateToInt64(double(size) * 1.1);
    case 3: return truncateToInt64(double(size) * 1.3);
    default: return size;
  }
}

}  // namespace orva::encoder
