// The track's own decoder run ahead of the host: while the host draws the picture just shown, a
// worker thread goes on making the calls of libavcodec that stepping on would make next (take a
// picture out; when the codec wants input, hand it the next sample), and keeps each call's answer
// in a ring, up to a few pictures ahead. The track's decoder then replays the ring's steps in
// order instead of calling libavcodec itself, so it decides exactly as it would have with the
// answers coming straight from libavcodec: the same pictures, the same failures, the same
// restarts. Only the waiting moves off the host's thread.
//
// The worker calls nothing but the source's sample table and reads, which are safe from several
// threads, and libavcodec on the codec it was given, which nobody else calls while the worker has
// it: the caller calls libavcodec itself only after next() answers that there is nothing left
// (the worker has stopped and every step was taken) or after stop(). The worker goes no further
// than the caller would without looking at a picture: it stops before the end of the track, before
// a sample of another description, at a sample that cannot be read and after any answer of
// libavcodec other than a picture, "wants input" or a packet taken.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/video/picture_codec.h"
#include "platform/video/video_samples.h"

namespace orva::platform::video {

class DecodingAhead {
 public:
  // One call the worker made, in the order made.
  struct Step {
    enum class Kind : uint8_t { received, sent };
    Kind kind = Kind::received;
    int result = 0;      // libavcodec's answer (for received: 0 with a picture, or an error)
    int hasBFrames = 0;  // the codec's has_b_frames after the call
  };

  // source and packets outlive this object; at most pictures pictures wait in the ring. packets
  // are the track decoder's own, which it reads only while the worker makes no calls (so their
  // buffers, grown to the track's largest sample, serve both). No thread is made until the first
  // resume.
  DecodingAhead(const VideoSampleSource& source, SamplePackets& packets, int pictures);
  // Stops the worker and ends its thread; steps not taken are dropped.
  ~DecodingAhead();
  DecodingAhead(const DecodingAhead&) = delete;
  DecodingAhead& operator=(const DecodingAhead&) = delete;

  // Lets the worker go on with codec (open, past any flush and palette, no end of stream sent),
  // whose next sample to send is next when the ring is empty (otherwise the worker goes on from
  // its own steps), sending samples of description only. False when the worker's thread cannot
  // be made (decoding stays on the caller's thread for good).
  bool resume(AVCodecContext* codec, uint32_t next, uint32_t description) noexcept;
  // The next step, waited for while the worker still runs; null when the worker has stopped and
  // every step was taken (the caller may then call libavcodec itself).
  const Step* next() noexcept;
  // Takes the step next() answered: its picture (for a received step with result 0) moved into
  // frame.
  void take(AVFrame* frame) noexcept;
  // Stops the worker (after the call it is making) and drops the steps not taken: the caller
  // flushes or closes the codec next, which drops what the worker sent it too.
  void stop() noexcept;
  // Pictures taken from the worker's steps so far (for tests).
  uint64_t picturesTaken() const { return picturesTaken_; }

 private:
  // Steps may outnumber pictures: after a flush, a codec with frame threads takes a packet per
  // thread before its first picture comes out.
  static constexpr size_t kRing = 64;
  struct Slot {
    Step step;
    FrameOwner picture{av_frame_alloc()};
  };

  void run() noexcept;
  // One call of libavcodec into the ring's next slot; false when nothing was called (the
  // worker stops).
  bool call(Slot& slot, bool& recorded);

  const VideoSampleSource& source_;
  const int pictures_;
  std::array<Slot, kRing> ring_;
  // The worker's while it makes calls.
  SamplePackets& packets_;
  PacketOwner packet_{av_packet_alloc()};
  bool wantsInput_ = false;  // the codec answered its last take with "wants input"
  // Shared, under lock_.
  std::mutex lock_;
  std::condition_variable changed_;
  AVCodecContext* codec_ = nullptr;
  uint32_t nextSample_ = 0;
  uint32_t description_ = 0;
  bool running_ = false;  // the worker may make calls
  bool calling_ = false;  // it is making one
  bool ending_ = false;
  size_t first_ = 0;  // the ring's first step not taken
  size_t steps_ = 0;  // steps not taken
  int picturesWaiting_ = 0;
  std::thread thread_;
  // The caller's.
  bool unavailable_ = false;
  uint64_t picturesTaken_ = 0;
};

}  // namespace orva::platform::video
