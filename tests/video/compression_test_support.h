// Helpers of the compression tests: camera-like pictures made in code, a run of the compression
// operations in the order the encoder session calls them, an independent reader of the
// description they hand out, and libavcodec's own mpeg4 decoder as the oracle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/video/compression_sequence.h"

namespace orva::test::video {

// Smooth moving gradients and a soft moving spot under grain that changes every picture, as a
// camera gives: rows of width x 3 bytes without gaps, red, green, blue.
std::vector<uint8_t> naturalPictureRgb(int index, int width, int height);

// The data rate in bytes per second that quality factor gives a picture at frameRate: 256
// pixels per started 16x16 block, factor bits per pixel and picture, truncated.
int32_t dataRateFor(int width, int height, double factor, double frameRate);

struct CompressedFrame {
  std::vector<uint8_t> bytes;
  uint8_t similarity = 0;
};

struct CompressedRun {
  std::vector<uint8_t> descriptionAtBegin;  // the image description right after begin
  std::vector<uint8_t> description;         // and at the end
  platform::DataRateParams paramsAtBegin;   // as read after begin
  int32_t maxCompressionSize = 0;
  std::vector<CompressedFrame> frames;
};

using RgbPictureMaker = std::function<std::vector<uint8_t>(int index, int width, int height)>;

// Compresses count pictures of makePicture through the platform's operations in the encoder
// session's order: set the rectangle, new offscreen (depth 24), lock its pixels, maximum size,
// begin (spatial quality 1023, temporal 512, key frame rate 12), read and set the data-rate
// parameters (when dataRate is not 0), then each picture written at the offscreen's base address
// with its stride and compressed, then the end. Test assertions report any failing step.
CompressedRun compressPictures(int width, int height, int count, int32_t dataRate, int32_t frameDurationMs,
                               const RgbPictureMaker& makePicture = naturalPictureRgb);

// The fields of a stored "mp4v" description, read by the test's own bounded reader.
struct StoredMpeg4Description {
  uint32_t size = 0;
  uint32_t format = 0;
  uint16_t dataReferenceIndex = 0;
  int32_t temporalQuality = 0;
  int32_t spatialQuality = 0;
  int width = 0;
  int height = 0;
  uint32_t horizontalResolution = 0;
  uint16_t frameCount = 0;
  std::string compressorName;
  int depth = 0;
  int colorTableId = 0;
  // From the 'esds' extension.
  uint8_t objectType = 0;
  uint8_t streamType = 0;
  uint32_t bufferSize = 0;
  uint32_t maxBitRate = 0;
  uint32_t averageBitRate = 0;
  std::vector<uint8_t> decoderSpecificInfo;
  uint8_t slPredefined = 0;
};
// Nothing when the bytes are not a complete description with an 'esds'.
std::optional<StoredMpeg4Description> readStoredMpeg4Description(std::span<const uint8_t> bytes);

// Whether an MPEG-4 Part 2 frame is an intra VOP: its first VOP header's coding type.
std::optional<bool> isIntraVop(std::span<const uint8_t> frame);

// libavcodec's mpeg4 decoder over decoderSpecificInfo; each frame decoded into RGB rows of
// width x 3 bytes (red, green, blue). Empty pictures for frames it could not decode.
std::vector<std::vector<uint8_t>> decodeFrames(std::span<const uint8_t> decoderSpecificInfo,
                                               const std::vector<CompressedFrame>& frames, int width, int height);

// A movie file with one video track of the run's frames under its description, one sample per
// frame of frameDuration units of a 600 time scale, key frames in a sync table.
void writeCompressedMovie(const std::string& path, const CompressedRun& run, int width, int height,
                          uint32_t frameDuration = 24);

}  // namespace orva::test::video
