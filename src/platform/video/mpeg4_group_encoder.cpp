#include "platform/video/mpeg4_group_encoder.h"

#include <algorithm>
#include <new>

namespace orva::platform::video {
namespace {

// Below 640x480 one encoder with its slice threads keeps up with the host's pictures, and the
// groups would only cost each encoder's start.
constexpr int64_t kSmallestGroupMacroblocks = 40 * 30;
// Each encoder costs its own pictures and tables, and past two the large pictures gain nothing
// that shows: at 640x480 three encoders of two threads compressed 963 pictures a second against
// 589 with two (load 19 to 20 on 15 cores); at 1920x1080 orva convert took as long with three as
// with two and peaked at 296 MiB instead of 253, and four of three threads compressed 251
// pictures a second in 270 MiB where two of seven did 317 in 190 MiB.
constexpr int kEncodersUpTo720p = 3;
constexpr int64_t kLargestThreeEncoderMacroblocks = 80 * 45;
constexpr int kEncodersAbove720p = 2;
// Slice threads beyond two gain an encoder little and cost it 2.8 MiB each at 1920x1080 (the
// one-encoder C peer on 2, 4 and 7 threads: 2.72, 3.01 and 2.96 s for 200 pictures, 79, 85 and
// 93 MiB); above 1280x720 a third keeps the two encoders fed once the pictures come faster than
// two threads compress them (orva convert of H.264 1920x1080: 364 and 378 pictures a second
// against 329 and 350 with two, in 252 MiB instead of 247; a fourth gained nothing that held).
constexpr int kThreadsPerEncoder = 2;
constexpr int kThreadsPerEncoderAbove720p = 3;
// Converted pictures waiting for their encoders take at most this much memory (10 pictures at
// 1920x1080, 3 at 3840x2160), and never fewer buffers than one per encoder and one to fill.
constexpr int64_t kPictureBufferBudget = int64_t(32) << 20;

}  // namespace

Mpeg4GroupLayout mpeg4GroupLayout(int32_t width, int32_t height, int oneEncoderThreads, int groupLength) {
  Mpeg4GroupLayout layout;
  const int cores = int(std::thread::hardware_concurrency());
  const int64_t macroblocks = int64_t((width + 15) / 16) * ((height + 15) / 16);
  if (cores < 2 || groupLength < 1 || macroblocks < kSmallestGroupMacroblocks) return layout;
  const bool above720p = macroblocks > kLargestThreeEncoderMacroblocks;
  layout.encoders = above720p ? kEncodersAbove720p : kEncodersUpTo720p;
  layout.threadsPerEncoder =
      oneEncoderThreads > 1 ? std::min(oneEncoderThreads, above720p ? kThreadsPerEncoderAbove720p : kThreadsPerEncoder)
                            : 1;
  // An encoder gets its group's pictures faster than it compresses them: on average half a group
  // waits for each, and one more group fills while the first is taken.
  const int64_t pictureBytes = int64_t(width) * height * 3 / 2;
  const int64_t affordable = std::max<int64_t>(kPictureBufferBudget / std::max<int64_t>(pictureBytes, 1), 0);
  const int wanted = groupLength * layout.encoders / 2 + layout.encoders + 1;
  layout.pictureBuffers = int(std::clamp<int64_t>(affordable, layout.encoders + 1, wanted));
  layout.picturesAhead = groupLength * (layout.encoders + 1);
  return layout;
}

Mpeg4GroupEncoder::~Mpeg4GroupEncoder() { stop(); }

void Mpeg4GroupEncoder::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  workGiven_.notify_all();
  for (auto& encoder : encoders_)
    if (encoder->thread.joinable()) encoder->thread.join();
}

OSErr Mpeg4GroupEncoder::open(const Mpeg4EncoderSettings& settings, const Mpeg4GroupLayout& layout,
                              std::span<const uint8_t> streamConfiguration) {
  if (!encoders_.empty() || layout.encoders < 2 || settings.keyFrameInterval < 1 ||
      layout.pictureBuffers <= layout.encoders || layout.picturesAhead < 1)
    return err::paramErr;
  layout_ = layout;
  groupLength_ = settings.keyFrameInterval;
  width_ = settings.width;
  height_ = settings.height;
  if (const OSErr e = converter_.prepare(width_, height_, settings.threadCount)) return e;
  try {
    Mpeg4EncoderSettings each = settings;
    each.threadCount = layout.threadsPerEncoder;
    each.streamsSharingRate = layout.encoders;
    for (int i = 0; i < layout.encoders; ++i) {
      auto encoder = std::make_unique<Encoder>();
      if (const OSErr e = encoder->encoder.open(each, false)) return e;
      const auto configuration = encoder->encoder.streamConfiguration();
      if (!std::equal(configuration.begin(), configuration.end(), streamConfiguration.begin(),
                      streamConfiguration.end()))
        return err::codecFailed;
      encoder->queue.resize(size_t(layout.pictureBuffers));
      encoders_.push_back(std::move(encoder));
    }
    buffers_.reserve(size_t(layout.pictureBuffers));
    bufferFree_.reserve(size_t(layout.pictureBuffers));
    results_.resize(size_t(layout.picturesAhead));
    for (auto& encoder : encoders_) {
      Encoder* self = encoder.get();
      encoder->thread = std::thread([this, self] { work(*self); });
    }
  } catch (const std::bad_alloc&) {
    return err::memFull;
  } catch (const std::system_error&) {
    // A thread that cannot start: the ones that did are stopped by the destructor.
    return err::memFull;
  }
  return err::noErr;
}

int Mpeg4GroupEncoder::freeBuffer() {
  for (size_t i = 0; i < buffers_.size(); ++i)
    // An encoder keeps a reference to the picture it compressed last until it takes the next.
    if (bufferFree_[i] != 0 && av_frame_is_writable(buffers_[i].get()) != 0) return int(i);
  if (buffers_.size() >= size_t(layout_.pictureBuffers)) return -1;
  FrameOwner frame(av_frame_alloc());
  if (!frame) return -1;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width_;
  frame->height = height_;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return -1;
  buffers_.push_back(std::move(frame));
  bufferFree_.push_back(1);
  return int(buffers_.size() - 1);
}

OSErr Mpeg4GroupEncoder::give(const uint8_t* pixels, int32_t rowBytes) {
  if (encoders_.empty() || given_ - taken_ >= layout_.picturesAhead) return err::paramErr;
  int buffer = -1;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Once every buffer exists, one comes free when an encoder finishes a picture.
    const size_t existing = buffers_.size();
    buffer = freeBuffer();
    if (buffer < 0 && existing < size_t(layout_.pictureBuffers)) return err::memFull;
    while (buffer < 0) {
      workDone_.wait(hold);
      buffer = freeBuffer();
    }
    bufferFree_[size_t(buffer)] = 0;
  }
  AVFrame& picture = *buffers_[size_t(buffer)];
  if (const OSErr e = converter_.convert(pixels, rowBytes, picture)) {
    std::lock_guard<std::mutex> hold(lock_);
    bufferFree_[size_t(buffer)] = 1;
    return e;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t index = given_++;
    Result& result = results_[size_t(index % layout_.picturesAhead)];
    result.done = false;
    result.error = err::noErr;
    Encoder& encoder = *encoders_[size_t((index / groupLength_) % layout_.encoders)];
    encoder.queue[(encoder.head + encoder.count) % encoder.queue.size()] = Job{index, buffer};
    encoder.count += 1;
  }
  workGiven_.notify_all();
  return err::noErr;
}

bool Mpeg4GroupEncoder::take(Take rule, EncodedPicture& picture, OSErr& error) {
  picture = {};
  error = err::noErr;
  std::unique_lock<std::mutex> hold(lock_);
  if (taken_ == given_) return false;
  Result& result = results_[size_t(taken_ % layout_.picturesAhead)];
  const bool wait = rule == Take::all || (rule == Take::room && given_ - taken_ >= layout_.picturesAhead);
  if (!result.done && !wait) return false;
  while (!result.done) workDone_.wait(hold);
  taken_ += 1;
  error = result.error;
  picture.bytes = {result.bytes.data(), result.bytes.size()};
  picture.keyFrame = result.keyFrame;
  return true;
}

void Mpeg4GroupEncoder::work(Encoder& encoder) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    while (!stopping_ && encoder.count == 0) workGiven_.wait(hold);
    if (stopping_) return;
    const Job job = encoder.queue[encoder.head];
    encoder.head = (encoder.head + 1) % encoder.queue.size();
    encoder.count -= 1;
    AVFrame* frame = buffers_[size_t(job.buffer)].get();
    Result& result = results_[size_t(job.index % layout_.picturesAhead)];
    hold.unlock();

    EncodedPicture encoded;
    OSErr error = encoder.encoder.encodeConverted(*frame, job.index % groupLength_ == 0, encoded);
    if (error == err::noErr) {
      try {
        // A slot with less room than the largest frame yet takes room for twice that frame, so
        // that every slot of the ring soon holds any frame the stream gives without growing
        // again, also where the frames grow as the rate control settles.
        const size_t size = encoded.bytes.size();
        const size_t largest = std::max(largestFrame_.load(std::memory_order_relaxed), size);
        if (result.bytes.capacity() < largest) {
          largestFrame_.store(largest, std::memory_order_relaxed);
          result.bytes.reserve(largest * 2);
        }
        result.bytes.assign(encoded.bytes.begin(), encoded.bytes.end());
        result.keyFrame = encoded.keyFrame;
      } catch (const std::bad_alloc&) {
        error = err::memFull;
      }
    }
    if (error != err::noErr) result.bytes.clear();

    hold.lock();
    result.error = error;
    result.done = true;
    bufferFree_[size_t(job.buffer)] = 1;
    workDone_.notify_all();
  }
}

}  // namespace orva::platform::video
