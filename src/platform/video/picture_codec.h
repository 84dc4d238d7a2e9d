// Opening libavcodec for one video sample description, and the packets a picture decoder hands
// it: what the track's own decoder and the workers that decode its pictures ahead share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/types.h"
#include "platform/video/video_samples.h"

namespace orva::platform::video {

struct PictureCodec {
  CodecContextOwner context;
  // The description's palette, for indexed depths that carry one; the first packet after
  // opening (or after a flush) must carry it as side data.
  bool hasPalette = false;
  std::array<uint32_t, 256> palette{};
  // Whether every packet decodes to its own picture at once, from nothing but its own bytes, and
  // libavcodec has no threads of its own for the codec (Motion JPEG, raw formats): such pictures
  // may be decoded by several contexts side by side.
  bool picturesStandAlone = false;
  // The picture size the description states.
  int32_t width = 0;
  int32_t height = 0;
};

// The picture a decoder opened in the middle of a track (another description follows) begins
// from: a codec that draws only what changes (Animation) draws over it, as over its own picture
// before. The first picture buffer the decoder asks for is the start picture converted to the
// buffer's format when both are of one size (black otherwise, where the format allows it).
struct StartPicture {
  FrameOwner picture{av_frame_alloc()};
  bool given = false;
};

// Opens a decoder for the raw description entry with threadCount libavcodec threads (0: its
// choice). start (which outlives the decoder; null: none) is used by decoders without frame
// threads. reorderDepth is the track's, as its composition offsets state it (reorderDepthOf): an
// H.264 stream whose sequence header states none is decoded with it, since libavcodec would
// otherwise give out the first reference picture after the key frame early and drop the picture
// presented before it. err::badFormat (a description that does not parse), err::noCodec,
// err::codecFailed (libavcodec refuses it), err::memFull.
OSErr openPictureCodec(std::span<const uint8_t> entry, int threadCount, PictureCodec& codec, int reorderDepth = 0,
                       StartPicture* start = nullptr);

// The most pictures decoded before a picture and presented after it, over the first samples of
// the track and among the last 16 pictures decoded (the most an H.264 stream holds back), as
// ffmpeg reckons it: the reorder depth the track's composition offsets state, 0 without them.
int reorderDepthOf(const VideoSampleSource& source);

// Packets made from a track's samples: the bytes are read into a buffer of our own and copied
// into buffers of a pool, with libavcodec's padding, that libavcodec hands back when done, so
// steady decoding allocates no packet memory.
class SamplePackets {
 public:
  // Points packet (unreferenced first) at sample index's bytes, tagged with the index as its pts
  // and its sync flag: err::ioErr when the bytes cannot be read, err::memFull, or
  // err::codecFailed for a sample too large for a packet.
  OSErr read(const VideoSampleSource& source, uint32_t index, AVPacket* packet);

 private:
  std::vector<uint8_t> bytes_;
  BufferPoolOwner pool_;
  size_t poolSize_ = 0;
};

}  // namespace orva::platform::video
