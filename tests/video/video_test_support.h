// Helpers of the video picture tests: pictures made in code and encoded with libavcodec's
// encoders, sample descriptions built byte by byte, sample sources over memory and over movie
// files (through the container reader), ffmpeg's own decode as the oracle, and picture metrics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/container/movie_model.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/runtime/types.h"
#include "platform/video/track_picture_decoder.h"
#include "platform/video/track_samples.h"
#include "platform/video/video_samples.h"

namespace orva::test::video {

using platform::FourCC;
using platform::Rect;

// A picture made in code, 3 bytes per pixel in red, green, blue order, rows without gaps: smooth
// gradients and a bar that moves with index, so consecutive pictures differ everywhere and lossy
// codecs keep them well above 35 dB.
std::vector<uint8_t> testPictureRgb(int index, int width, int height);
// The same picture in blue, green, red order (what a "24BG" offscreen holds).
std::vector<uint8_t> testPictureBgr(int index, int width, int height);

struct EncodedPacket {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;
};
struct EncodedStream {
  std::vector<EncodedPacket> packets;  // decode order
  std::vector<uint8_t> extradata;
};
using PictureMaker = std::function<std::vector<uint8_t>(int index, int width, int height)>;
// Encodes count pictures of makePicture (RGB, from firstPicture on) with a libavcodec encoder (by
// name) in pixelFormat; options are the encoder's private or generic options; globalHeader asks
// for the stream configuration as extradata. pts of a packet is its picture's number.
EncodedStream encodePictures(const std::string& encoder, AVPixelFormat pixelFormat, int width, int height, int count,
                             const std::map<std::string, std::string>& options = {}, bool globalHeader = false,
                             int firstPicture = 0, const PictureMaker& makePicture = testPictureRgb);
// A picture of one colour (RGB order).
std::vector<uint8_t> solidPictureRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

// A track of count pictures encoded by encoder with their configuration in-band, under one
// description of format at depth.
class MemoryTrack;
MemoryTrack encodedTrack(const std::string& encoder, AVPixelFormat pixelFormat, FourCC format, int width, int height,
                         int count, const PictureMaker& makePicture = testPictureRgb,
                         const std::map<std::string, std::string>& options = {}, int depth = 24);

// A track of count pictures encoded by libx264 with options, stored as QuickTime stores H.264:
// an 'avcC' description and length-prefixed packets.
MemoryTrack h264Track(int width, int height, int count, const std::map<std::string, std::string>& options);

// H.264 from an encoder in Annex B form (start codes) turned into the form QuickTime stores: an
// 'avcC' record from the parameter sets, and packets with 4-byte lengths instead of start codes.
std::vector<uint8_t> avcConfigurationRecord(std::span<const uint8_t> annexBHeaders);
std::vector<uint8_t> lengthPrefixedNalUnits(std::span<const uint8_t> annexB);

// An 'esds' payload (version, flags, ES_Descriptor with DecoderConfigDescriptor, the
// decoder-specific info and SLConfig 2). longLengths writes every descriptor length in the
// 4-byte 0x80 0x80 0x80 n form, else in one byte.
std::vector<uint8_t> esdsPayload(std::span<const uint8_t> decoderSpecificInfo, bool longLengths,
                                 uint8_t objectType = 0x20);

struct DescriptionFields {
  FourCC format = platform::fourCC("raw ");
  int width = 0;
  int height = 0;
  int depth = 24;
  int colorTableId = -1;
  std::vector<uint8_t> colorTable;  // written after the colour table ID as given
  std::vector<uint8_t> extensions;  // whole atoms, written after the colour table
};
DescriptionFields descriptionFields(FourCC format, int width, int height, int depth = 24, int colorTableId = -1,
                                    std::vector<uint8_t> colorTable = {});
// A video sample description entry as stored in a file (every field commented in the source).
std::vector<uint8_t> videoDescription(const DescriptionFields& fields);
// A whole atom of type around payload.
std::vector<uint8_t> atomBytes(const char (&type)[5], std::span<const uint8_t> payload);

// A track held in memory.
class MemoryTrack : public platform::video::VideoSampleSource {
 public:
  struct Sample {
    platform::video::VideoSample info;
    std::vector<uint8_t> bytes;
    bool readable = true;
  };
  // Adds a description; answers its index (1-based).
  uint32_t addDescription(std::vector<uint8_t> entry);
  // Adds the packets of stream (decode order) with one frame duration per picture and
  // composition offsets from their pts, under description descriptionIndex.
  void addStream(const EncodedStream& stream, uint32_t descriptionIndex, int64_t frameDuration = 100);
  std::vector<Sample>& samples() { return samples_; }
  // Decode-order indices sorted by presentation time.
  std::vector<uint32_t> presentationOrder() const;

  uint32_t sampleCount() const override { return uint32_t(samples_.size()); }
  platform::video::VideoSample sample(uint32_t index) const override { return samples_[index].info; }
  uint32_t previousSync(uint32_t index) const override;
  bool hasCompositionOffsets() const override;
  std::span<const uint8_t> description(uint32_t descriptionIndex) const override;
  bool readSample(uint32_t index, std::vector<uint8_t>& buffer) const override;

 private:
  std::vector<std::vector<uint8_t>> descriptions_;
  std::vector<Sample> samples_;
};

// A video track of a movie file, read through the container reader, with the platform's own
// sample source over it (what the movie toolbox hands the picture decoder).
class FileTrack {
 public:
  // Opens path and takes the track at trackIndex (0-based, file order); nothing when the file
  // or its tables cannot be read.
  static std::unique_ptr<FileTrack> open(const std::string& path, size_t trackIndex);
  const platform::container::Track& track() const { return movie_.tracks[trackIndex_]; }
  const platform::video::VideoSampleSource& samples() const { return *samples_; }
  // The media's samples in presentation order (decode-order indices).
  std::vector<uint32_t> presentationOrder() const;

 private:
  FileTrack() = default;
  std::shared_ptr<platform::container::MovieFile> file_;
  platform::container::Movie movie_;
  size_t trackIndex_ = 0;
  std::optional<platform::container::SampleIndex> index_;
  std::optional<platform::TrackSamples> samples_;
};

// Writes a movie file of one video track holding one sample of sampleBytes under description
// (built by the crafted-movie writer), for ffmpeg to decode a sample on its own.
void writeOneSampleMovie(const std::string& path, std::vector<uint8_t> description,
                         std::span<const uint8_t> sampleBytes, int width, int height);

// ffmpeg's decode of one stream of a file, every picture once (no frame rate conversion, edit
// lists ignored so that every sample is shown), as bgr24 pictures of width x height.
std::vector<std::vector<uint8_t>> ffmpegPictures(const std::string& path, int streamIndex, int width, int height);

// Peak signal-to-noise ratio in dB of two pictures of equal size (infinity when equal).
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Draws the decoder's current picture at its own size into a fresh buffer with rows of
// width x 3 bytes; the buffer is prefilled with fill.
std::vector<uint8_t> drawnPicture(platform::video::TrackPictureDecoder& decoder, int width, int height,
                                  uint8_t fill = 0x5A);

constexpr Rect rect(int top, int left, int bottom, int right) {
  return Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
}

}  // namespace orva::test::video
