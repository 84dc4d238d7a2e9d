// MPEG-4 Visual (ISO/IEC 14496-2, "mp4v") compression of RGB pictures: libswscale turns each
// picture into YUV 4:2:0, libavcodec's mpeg4 encoder compresses it. No B-frames and no delay:
// every picture comes out as one frame at once. The stream configuration (the VOL headers) is kept out of the frames
// as a global header, for the sample description.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/part_threads.h"
#include "platform/runtime/types.h"
#include "platform/video/colour_conversion.h"

namespace orva::platform::video {

struct Mpeg4EncoderSettings {
  int32_t width = 0;
  int32_t height = 0;
  // Key frames at least this many frames apart (1: every frame; 0 or less: only the first).
  int32_t keyFrameInterval = 12;
  // Milliseconds per frame, for the rate control; 0 while not known.
  int32_t frameDurationMs = 0;
  // Target in bits per second; 0 compresses every frame at the quantizer of spatialQuality.
  int64_t bitRate = 0;
  int32_t spatialQuality = 1023;  // 0 (least) to 1023 (most)
  int32_t minSpatialQuality = 0;  // the rate control never goes below it
  // Encoders whose streams together make one movie at bitRate (each at bitRate over its own
  // pictures): each stream's long-term drift from the rate is held to its share of the
  // one-stream tolerance, so that the movie's stays within the one-stream tolerance.
  int streamsSharingRate = 1;
  // libavcodec's slice threads, and libswscale's. One thread or more than one give different
  // stream configurations (slices begin with resync markers), so the count is chosen once per
  // stream.
  int threadCount = 1;
};

struct EncodedPicture {
  std::span<const uint8_t> bytes;  // valid until the next encode or open
  bool keyFrame = false;
};

// The most bytes one frame of a width x height picture can take: what libavcodec's MPEG video
// encoder reserves for a frame that it cannot grow (10000 bytes, and per macroblock its
// MAX_MB_BYTES of 3000, 30 bits for each of a 4:4:4 macroblock's 768 samples plus 120, plus
// 100). The longest code of an MPEG-4 coefficient is 30 bits (an escape of type 3), and a 4:2:0
// macroblock has 384 of them, so no frame comes near it.
int64_t mpeg4FrameSizeBound(int64_t width, int64_t height);

// The threads for a picture of that height: one per 8 rows of macroblocks, at most one per core
// and 8.
int mpeg4ThreadCount(int32_t height);

// The quantizer (2 to 31) for a quality of 0 to 1023.
int mpeg4Quantizer(int32_t quality);

// The Simple Profile level a stream needs, as its profile_and_level_indication (1, 2, 3, 4 for
// level 4a, 5, 6): the lowest whose macroblocks per picture, macroblocks per second and bit rate
// hold it (ISO/IEC 14496-2 Annex N); past level 6 the stream claims level 6. A frame rate or bit
// rate of 0 (not yet known) leaves that limit out.
int mpeg4SimpleProfileLevel(int32_t width, int32_t height, double framesPerSecond, int64_t bitRate);
// The level an encoder opened with settings claims.
int mpeg4SimpleProfileLevel(const Mpeg4EncoderSettings& settings);

// The stream configuration without its user data (the encoder's name and version that libavcodec
// writes there).
std::vector<uint8_t> withoutUserData(std::span<const uint8_t> configuration);

// The one place where a picture of red, green, blue rows becomes the YUV 4:2:0 picture the
// encoder takes: libswscale, in slices over threadCount threads.
class Mpeg4PictureConverter {
 public:
  // Ready for pictures of width x height (kept when the size stays); err::memFull,
  // err::codecFailed.
  OSErr prepare(int32_t width, int32_t height, int threadCount);
  // Converts the rows (rowBytes apart, with at least kOffscreenTailBytes readable after the last
  // pixel) into yuv, a writable yuv420p frame of the prepared size. err::codecFailed, err::memFull.
  OSErr convert(const uint8_t* pixels, int32_t rowBytes, AVFrame& yuv);
  // Lets go of the scaler, the filters and the threads; prepare makes them again.
  void release();

 private:
  OSErr pointSourceAt(const uint8_t* pixels, int32_t rowBytes);

  FrameOwner source_;  // over the caller's rows
  ScaleContextOwner scaler_;
  // The same bytes as the scaler's, from vector code where the processor has it, in parts on
  // threads of its own.
  RgbToYuv420 vector_;
  PartThreads vectorParts_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

class Mpeg4Encoder {
 public:
  // (Re)opens libavcodec's encoder with settings; the next picture is a key frame. The picture
  // size must stay that of the first open. Without conversion the encoder takes only converted
  // pictures (encodeConverted). err::codecFailed when libavcodec refuses the settings,
  // err::memFull.
  OSErr open(const Mpeg4EncoderSettings& settings, bool withConversion = true);
  bool isOpen() const { return codec_ != nullptr; }
  // Lets go of the codec, its threads and the conversion; open makes them again.
  void close();
  // The VOS and VOL headers of the open encoder, without user data; they claim the Simple
  // Profile level of the settings' size, frame duration and bit rate.
  std::span<const uint8_t> streamConfiguration() const { return configuration_; }

  // Converts and compresses one picture of the open size: rows rowBytes apart, 3 bytes per pixel
  // in the order red, green, blue, with at least 24 readable bytes after the last pixel (see
  // kOffscreenTailBytes). err::codecFailed when libavcodec fails or holds the picture back.
  OSErr encode(const uint8_t* pixels, int32_t rowBytes, EncodedPicture& picture);
  // Compresses a converted picture of the open size; a key frame when keyFrame is set, else as
  // the key frame rule gives. The encoder may keep a reference to yuv's buffers until the next
  // picture or open. err::codecFailed, err::memFull.
  OSErr encodeConverted(AVFrame& yuv, bool keyFrame, EncodedPicture& picture);

 private:
  CodecContextOwner codec_;
  Mpeg4PictureConverter converter_;
  FrameOwner frame_;
  PacketOwner packet_;
  std::vector<uint8_t> configuration_;
  int64_t nextTimestamp_ = 0;
};

}  // namespace orva::platform::video
