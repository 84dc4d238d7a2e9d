// Pictures decoded ahead, side by side, for codecs whose every picture stands alone (see
// PictureCodec::picturesStandAlone): a few workers of the track's own, each with a decoder
// context of its own, decode the samples after the one shown while the host uses the picture
// just drawn. libavcodec has no threads for these codecs, so without this a Motion JPEG track
// decodes on the host's thread alone.
//
// Sample s goes to worker s % workers, so the next `workers` samples go to as many workers. A
// worker decodes one sample at a time, the last one asked of it; what it decoded waits in its
// worker until taken or replaced (a replaced one goes at once). Each worker's decoder keeps the
// buffers of the pictures it gave until they are let go, so a caller that asks nothing of the
// worker whose picture it shows keeps one picture's memory per worker. Workers call nothing but
// the source's sample table and reads, which are safe from several threads, and libavcodec: no
// operation of the platform and no callback of the plug-in or the host. A picture that fails on
// a worker is not reported: the caller decodes that sample itself and reports what happens then.
// Neither is a picture of another size than its description states: the caller decodes those
// too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/video/picture_codec.h"
#include "platform/video/video_samples.h"

namespace orva::platform::video {

class PicturesAhead {
 public:
  // source outlives this object. No thread is made until the first request.
  PicturesAhead(const VideoSampleSource& source, int workers);
  // Waits for the pictures being decoded (one per worker) and ends the workers.
  ~PicturesAhead();
  PicturesAhead(const PicturesAhead&) = delete;
  PicturesAhead& operator=(const PicturesAhead&) = delete;

  int workers() const { return int(workers_.size()); }
  // Asks for sample to be decoded ahead, in place of what its worker was asked before, as a
  // picture of at most maxPixels pixels (a larger one fails on the worker, so what pictures wait
  // ahead holds stays bounded by the caller's limit). Does nothing when the worker cannot be made
  // (and no worker is tried again).
  void request(uint32_t sample, int64_t maxPixels) noexcept;
  // Sample's picture, moved into frame: true when its worker gave it. A sample asked for (and
  // not replaced) is waited for; one not asked for is asked now when its worker has nothing else
  // to decode (nothing asked, or only a picture nobody took) and its picture taken last is not
  // the caller's, and waited for. False when it failed to decode, or at once when its worker is
  // busy with another sample (so that the caller decodes it itself rather than wait for two) or
  // gave the picture taken last.
  bool take(uint32_t sample, int64_t maxPixels, AVFrame* frame) noexcept;
  // Pictures taken so far (for tests).
  uint64_t picturesTaken() const { return taken_; }

 private:
  struct Worker {
    // The worker's own.
    PictureCodec codec;
    uint32_t codecDescription = 0;
    SamplePackets packets;
    PacketOwner packet{av_packet_alloc()};
    FrameOwner decoding{av_frame_alloc()};
    // Shared with the caller, under lock.
    std::mutex lock;
    std::condition_variable changed;
    int64_t wanted = -1;    // the sample asked for, -1: none
    int64_t maxPixels = 0;  // and the largest picture it may be
    int64_t finished = -1;  // the sample whose decoding ended last, -1: none
    bool decoded = false;   // whether it gave its picture (in picture)
    bool ending = false;
    FrameOwner picture{av_frame_alloc()};
    std::thread thread;
  };

  void run(Worker& worker) noexcept;
  static bool decode(const VideoSampleSource& source, Worker& worker, uint32_t sample, int64_t maxPixels);
  static void forget(Worker& worker);

  const VideoSampleSource& source_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool unavailable_ = false;
  uint64_t taken_ = 0;
  int64_t lastTaken_ = -1;  // the sample whose picture was taken last, -1: none
};

}  // namespace orva::platform::video
