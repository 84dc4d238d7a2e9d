// MPEG-4 compression of closed groups of pictures on several encoders at once. The caller's
// thread converts each picture (Mpeg4PictureConverter) into a picture buffer of a bounded pool
// and hands it to the encoder of its group: group g goes to encoder g mod K, so that every
// encoder sees whole groups at back-to-back times and its rate control keeps the data rate of a
// stream of its own. Each group begins with a key frame, so the groups decode one after the
// other as one stream; the caller takes the compressed pictures back in their order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/types.h"
#include "platform/video/mpeg4_encoder.h"

namespace orva::platform::video {

// How a group encoder is laid out for one picture size on this machine.
struct Mpeg4GroupLayout {
  int encoders = 0;           // fewer than 2: the picture is compressed on one encoder, in turn
  int threadsPerEncoder = 1;  // libavcodec's slice threads of each encoder
  int pictureBuffers = 0;     // converted pictures waiting for their encoder, at most
  int picturesAhead = 0;      // pictures given and not yet taken back, at most
};

// The layout for a width x height picture whose one-encoder stream runs on oneEncoderThreads
// slice threads, in groups of groupLength pictures: several encoders only where the picture is
// large enough for them to gain (640x480 and up) and the processor has the cores. Every encoder
// keeps one thread or more than one as the one-encoder stream does, since that choice shows in
// the stream configuration.
Mpeg4GroupLayout mpeg4GroupLayout(int32_t width, int32_t height, int oneEncoderThreads, int groupLength);

class Mpeg4GroupEncoder {
 public:
  Mpeg4GroupEncoder() = default;
  Mpeg4GroupEncoder(const Mpeg4GroupEncoder&) = delete;
  Mpeg4GroupEncoder& operator=(const Mpeg4GroupEncoder&) = delete;
  // Stops the encoders at once; pictures not taken are dropped.
  ~Mpeg4GroupEncoder();

  // Opens layout.encoders encoders with settings (its keyFrameInterval, above 0, is the group
  // length) and starts their threads. Every encoder must give streamConfiguration.
  // err::codecFailed (libavcodec refuses the settings or gives another configuration),
  // err::memFull.
  OSErr open(const Mpeg4EncoderSettings& settings, const Mpeg4GroupLayout& layout,
             std::span<const uint8_t> streamConfiguration);

  // Converts the picture (rows rowBytes apart, red, green, blue, with kOffscreenTailBytes
  // readable after the last pixel) and gives it to its encoder; waits while every picture buffer
  // is in use. The caller keeps fewer than picturesAhead() pictures given and not taken (take
  // with Take::room after each give). err::paramErr when it does not, err::codecFailed,
  // err::memFull.
  OSErr give(const uint8_t* pixels, int32_t rowBytes);

  enum class Take {
    ready,  // the next picture if it is compressed
    room,   // the next picture if it is compressed, or when picturesAhead() are out, once it is
    all,    // the next picture, waiting for it
  };
  // The next picture given and not yet taken, as the rule says: true with the picture (its bytes
  // valid until the next take) or with the code that compressing it failed with; false when
  // there is none to take by that rule.
  bool take(Take rule, EncodedPicture& picture, OSErr& error);

  int picturesAhead() const { return layout_.picturesAhead; }

 private:
  struct Job {
    int64_t index = 0;
    int buffer = 0;
  };
  struct Result {
    std::vector<uint8_t> bytes;
    bool keyFrame = false;
    OSErr error = err::noErr;
    bool done = false;
  };
  struct Encoder {
    Mpeg4Encoder encoder;
    std::vector<Job> queue;  // a ring of pictureBuffers jobs
    size_t head = 0;
    size_t count = 0;
    std::thread thread;
  };

  void work(Encoder& encoder);
  int freeBuffer();  // under lock_: a buffer no encoder holds, or -1
  void stop();

  Mpeg4GroupLayout layout_;
  int groupLength_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  Mpeg4PictureConverter converter_;
  std::vector<std::unique_ptr<Encoder>> encoders_;
  std::vector<FrameOwner> buffers_;  // grows up to pictureBuffers
  std::vector<uint8_t> bufferFree_;
  std::vector<Result> results_;          // picturesAhead of them, by index modulo their count
  std::atomic<size_t> largestFrame_{0};  // the largest compressed frame yet, in bytes
  int64_t given_ = 0;
  int64_t taken_ = 0;
  bool stopping_ = false;
  std::mutex lock_;
  std::condition_variable workGiven_;
  std::condition_variable workDone_;
};

}  // namespace orva::platform::video
