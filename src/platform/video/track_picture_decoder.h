// The picture engine of one video track: decodes the track's samples with libavcodec, keeping the
// decoder's state from one picture to the next, and draws the current picture with libswscale.
//
// Stepping forward costs what the codec must decode (usually one packet). A jump backwards, or
// forwards past a sync sample, flushes the decoder and restarts at a sync sample, discarding the
// pictures before the wanted one. Packets carry their sample index as their timestamp, so a
// picture is known by its sample whatever order the codec returns pictures in (B-frames come out
// in presentation order); pictures that come out before they are asked for wait in a small ring.
// Where the codec reorders pictures and the composition offsets state no reordering, pictures are
// known by the order they come out instead, as ffmpeg shows them.
// A change of sample description between samples reopens the decoder with the new description.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/types.h"
#include "platform/video/decoding_ahead.h"
#include "platform/video/picture_codec.h"
#include "platform/video/picture_drawer.h"
#include "platform/video/pictures_ahead.h"
#include "platform/video/video_samples.h"

namespace orva::platform::video {

struct DecoderSettings {
  // libavcodec's threads: 0 lets libavcodec choose (one per core, frame and slice threads).
  // For codecs that libavcodec has no threads for and whose pictures stand alone (Motion JPEG),
  // a count of 2 or more is the number of workers that decode the next pictures ahead instead
  // (PicturesAhead).
  // With frame threads a picture comes out only after as many more packets as there are threads
  // (or at the end of the track), so a jump decodes that many pictures ahead of the one asked
  // for; stepping on then finds them already under way.
  int threadCount = 0;
  // libswscale's slice threads for drawing the pictures (PictureDrawer).
  int drawingThreads = 1;
  // Pictures the track's own decoder takes out ahead on a worker thread while the host draws
  // (DecodingAhead); 0: none. Not for codecs whose pictures PicturesAhead decodes.
  int picturesAhead = 2;
};

class TrackPictureDecoder {
 public:
  // source outlives the decoder. Nothing is decoded until the first showSample.
  explicit TrackPictureDecoder(const VideoSampleSource& source, DecoderSettings settings = {});
  ~TrackPictureDecoder();
  TrackPictureDecoder(const TrackPictureDecoder&) = delete;
  TrackPictureDecoder& operator=(const TrackPictureDecoder&) = delete;

  // Makes the picture of sample index (decode order) the current picture. 0 on success. On
  // failure the previous picture stays current, except that where the sample's picture could not
  // be decoded in a track without composition offsets, the picture of the latest of the few
  // samples before it that gives one becomes current (what stepping leaves): err::paramErr
  // (index out of range),
  // err::noCodec (no decoder for the description's format), err::badFormat (a description that
  // is missing or malformed), err::codecFailed (libavcodec refuses the description, or the
  // sample's picture could not be decoded), err::ioErr (the bytes of a sample that the picture
  // needs cannot be read), err::memFull.
  OSErr showSample(uint32_t index);

  // Draws the current picture scaled into trackRect and turned as orientation says, in the
  // destination's coordinates (its top-left pixel is destinationBounds.left/top, rows rowBytes
  // apart, bytes in order: "24BG" blue, green, red unless told otherwise), writing every pixel
  // inside trackRect, clip and destinationBounds and only those. Draws nothing and
  // answers 0 when there is no current picture or nothing is visible; otherwise the results of
  // PictureDrawer::draw.
  OSErr draw(uint8_t* destination, int32_t rowBytes, const Rect& destinationBounds, const Rect& trackRect,
             const Rect& clip, PictureOrientation orientation = {}, PixelOrder order = PixelOrder::blueGreenRed);

  bool hasPicture() const { return currentSample_ >= 0; }
  // The sample whose picture is current, -1 before the first.
  int64_t currentSample() const { return currentSample_; }
  // The current picture's size in pixels (0 before the first).
  int32_t pictureWidth() const;
  int32_t pictureHeight() const;

  // Counters for tests: packets handed to libavcodec, decoder (re)starts at a sync sample, and
  // the drawer's detours through its scratch buffer.
  uint64_t packetsSent() const { return packetsSent_; }
  uint64_t restarts() const { return restarts_; }
  uint64_t scratchDrawings() const { return drawer_.scratchDrawings(); }
  // Pictures that workers decoded ahead and that were shown.
  uint64_t picturesDecodedAhead() const { return ahead_ ? ahead_->picturesTaken() : 0; }
  // Pictures the worker that decodes ahead took out of the track's own decoder and that were used.
  uint64_t picturesReceivedAhead() const { return decodingAhead_ ? decodingAhead_->picturesTaken() : 0; }

 private:
  // Pictures that came out of the decoder before they were asked for.
  static constexpr size_t kEarlyPictures = 8;
  // Pictures decoded ahead: at most this many, on as many workers and one more (the worker
  // whose picture is shown is asked nothing until it is replaced, so its buffer is reused).
  static constexpr int kMostPicturesAhead = 3;
  static constexpr int64_t kLargestPictureAhead = int64_t(3840) * 2160;
  // The samples after a sync sample that may hold its leading pictures where the composition
  // offsets do not say (an H.264 stream holds back at most 16 pictures).
  static constexpr uint32_t kUndescribedLeadingSamples = 16;
  // How far back a sample whose picture cannot be decoded looks for the picture it shows.
  static constexpr uint32_t kMostSamplesBack = 4;
  struct EarlyPicture {
    FrameOwner frame;
    int64_t sample = -1;  // -1: free
    int64_t presentationTime = 0;
  };

  // Pictures the codec dropped (damaged samples): decoding from sync sample `start` passed the
  // presentation times strictly between `after` and `before` and gave out none of their pictures.
  struct DroppedPictures {
    bool known = false;
    uint32_t start = 0;
    int64_t after = 0;
    int64_t before = 0;
  };

  OSErr openDecoder(uint32_t descriptionIndex);
  OSErr tryOpenDecoder(uint32_t descriptionIndex);
  void closeDecoder();
  void restartAt(uint32_t start, int64_t wantedTime);
  uint32_t restartPoint(uint32_t index) const;
  // Whether the open codec reorders pictures (it holds some back) while the track's composition
  // offsets state none: the offsets are missing or all 0, or were dropped for an absurd one.
  bool orderUndescribed() const;
  // Whether the decoding under way skips the unreferenced pictures presented before the wanted one
  // (from a restart, H.264 with composition offsets stated; see sendSample).
  bool skipsUnreferenced() const;
  bool reachableWithoutRestart(uint32_t index) const;
  OSErr decodeUntil(uint32_t index);
  OSErr sendSample(uint32_t sampleIndex);
  // The codec's next picture into received_, or libavcodec's answer; from the worker's steps
  // while it decodes ahead.
  int receivePicture();
  // The worker that decodes ahead goes on from where the decoder stands, when it may.
  void decodeAhead();
  enum class EndOfStream : uint8_t { notSent, final, descriptionChange };
  OSErr sendEndOfStream(EndOfStream reason);
  void keepEarly(int64_t sample, int64_t presentationTime);
  bool takeEarly(uint32_t index);
  void makeCurrent(AVFrame* frame, int64_t sample);
  OSErr findPicture(uint32_t index);
  void showEarlierPicture(uint32_t index);
  void requestAhead(uint32_t shown);
  PicturesAhead* picturesAhead(uint32_t index);
  int64_t largestPictureAhead() const;

  const VideoSampleSource& source_;
  const DecoderSettings settings_;
  const bool offsetsStated_;        // some sample has a composition offset other than 0
  const bool severalDescriptions_;  // the track has a second sample description
  CodecContextOwner codec_;
  uint32_t openDescription_ = 0;     // 0: no decoder open
  uint32_t refusedDescription_ = 0;  // a description the decoder could not be opened for
  OSErr refusedResult_ = err::noErr;
  bool paletteDue_ = false;  // the next packet carries the description's palette
  std::array<uint32_t, 256> palette_{};
  bool hasPalette_ = false;
  bool picturesStandAlone_ = false;  // the open codec's pictures may be decoded ahead, side by side
  int64_t statedPixels_ = 0;         // the open description's picture size
  int reorderDepth_ = -1;            // the track's, from its composition offsets; -1: not yet known
  bool orderKnown_ = false;          // a picture came out of the open codec: it has said whether it reorders
  int hasBFrames_ = 0;               // the codec's has_b_frames as its last answer left it
  // While decoding from a restart to the picture wanted: pictures presented before this time are
  // not wanted, and the codec may skip those no other picture refers to (see sendSample).
  int64_t unwantedBefore_ = INT64_MIN;

  uint32_t nextToSend_ = 0;      // next sample (decode order) to hand to the decoder
  uint32_t sentSinceStart_ = 0;  // packets since the decoder was opened or flushed
  EndOfStream endOfStream_ = EndOfStream::notSent;
  uint32_t segmentStart_ = 0;            // the sample decoding last (re)started at
  int64_t restartPresentationTime_ = 0;  // pictures before this one are leading pictures of the start
  bool anyReceived_ = false;             // a picture came out since the start
  uint64_t receivedSinceStart_ = 0;      // pictures that came out since the start
  int64_t lastReceivedTime_ = 0;         // presentation time of the last picture that came out
  int64_t lastReceivedTag_ = 0;          // and its sample
  DroppedPictures dropped_;              // the last run of pictures the codec dropped

  FrameOwner received_;
  FrameOwner current_;
  StartPicture startPicture_;  // the last picture of the description before the open one
  int64_t currentSample_ = -1;
  // The samples after the current picture's, up to this one, were asked for and gave no picture.
  int64_t failedThrough_ = -1;
  std::array<EarlyPicture, kEarlyPictures> early_;

  PacketOwner packet_;
  SamplePackets packets_;

  PictureDrawer drawer_;
  uint64_t packetsSent_ = 0;
  uint64_t restarts_ = 0;
  // Made at the first picture of a codec whose pictures stand alone; last, so that its workers
  // end before anything they could read goes.
  std::unique_ptr<PicturesAhead> ahead_;
  // Made at the first picture of any other codec; after codec_, so that its worker ends before
  // the codec goes.
  std::unique_ptr<DecodingAhead> decodingAhead_;
};

}  // namespace orva::platform::video
