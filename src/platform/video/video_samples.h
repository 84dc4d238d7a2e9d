// What the video picture engine needs to know about one video track: its samples in decode order,
// their times, sync flags and sample descriptions, and their bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orva::platform::video {

struct VideoSample {
  int64_t decodeTime = 0;         // media time units
  int32_t compositionOffset = 0;  // presentation time = decodeTime + compositionOffset
  uint32_t descriptionIndex = 1;  // 1-based
  bool sync = true;

  int64_t presentationTime() const { return decodeTime + compositionOffset; }
};

// What the movie toolbox gives the decoder about one video track (samples in decode order).
class VideoSampleSource {
 public:
  virtual ~VideoSampleSource() = default;
  virtual uint32_t sampleCount() const = 0;
  // 0-based, decode order; index is below sampleCount().
  virtual VideoSample sample(uint32_t index) const = 0;
  // The last sync sample at or before index.
  virtual uint32_t previousSync(uint32_t index) const = 0;
  // Whether some sample has a composition offset other than 0, so that the presentation order
  // stated differs from the decode order (answered from the table's runs, not sample by sample).
  virtual bool hasCompositionOffsets() const = 0;
  // One raw sample description entry as stored in the file (big-endian; begins with its 32-bit
  // size and four-character format, extensions included); empty span when there is none. The
  // bytes stay valid as long as the source.
  virtual std::span<const uint8_t> description(uint32_t descriptionIndex) const = 0;
  // Reads the sample's bytes into buffer (resized; its capacity is reused, so steady reading
  // allocates nothing); false when they cannot be read (e.g. past the end of a truncated file).
  virtual bool readSample(uint32_t index, std::vector<uint8_t>& buffer) const = 0;
};

}  // namespace orva::platform::video
