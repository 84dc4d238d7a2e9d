#include "platform/video/pictures_ahead.h"

#include <new>
#include <system_error>

namespace orva::platform::video {

PicturesAhead::PicturesAhead(const VideoSampleSource& source, int workers) : source_(source) {
  for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
}

PicturesAhead::~PicturesAhead() {
  for (auto& worker : workers_) {
    if (!worker->thread.joinable()) continue;
    {
      const std::lock_guard hold(worker->lock);
      worker->ending = true;
    }
    worker->changed.notify_all();
    worker->thread.join();
  }
}

void PicturesAhead::request(uint32_t sample, int64_t maxPixels) noexcept {
  if (unavailable_ || workers_.empty()) return;
  Worker& worker = *workers_[sample % workers_.size()];
  if (!worker.packet || !worker.decoding || !worker.picture) {
    unavailable_ = true;
    return;
  }
  {
    const std::lock_guard hold(worker.lock);
    if (worker.wanted == int64_t(sample) && worker.maxPixels >= maxPixels) return;
    // Asked again with room for a larger picture: a try that failed is made again.
    if (worker.wanted == int64_t(sample) && worker.finished == int64_t(sample) && !worker.decoded) worker.finished = -1;
    // A picture decoded for a sample no longer wanted (the caller jumped) goes now, before the
    // next decoding, so that the worker's decoder takes its buffer back instead of a second one.
    if (worker.wanted != int64_t(sample) && worker.finished == worker.wanted) {
      av_frame_unref(worker.picture.get());
      worker.decoded = false;
    }
    worker.wanted = sample;
    worker.maxPixels = maxPixels;
  }
  if (!worker.thread.joinable()) {
    try {
      worker.thread = std::thread([this, &worker] { run(worker); });
    } catch (const std::system_error&) {
      unavailable_ = true;
    } catch (const std::bad_alloc&) {
      unavailable_ = true;
    }
    if (unavailable_) {
      const std::lock_guard hold(worker.lock);
      worker.wanted = -1;
      return;
    }
  }
  worker.changed.notify_all();
}

bool PicturesAhead::take(uint32_t sample, int64_t maxPixels, AVFrame* frame) noexcept {
  if (unavailable_ || workers_.empty()) return false;
  Worker& worker = *workers_[sample % workers_.size()];
  {
    // Only the caller's thread asks, so a free worker stays free until the request below.
    const std::lock_guard hold(worker.lock);
    const bool asked = worker.wanted == int64_t(sample) && worker.thread.joinable();
    if (!asked && worker.wanted >= 0 && worker.wanted != worker.finished) return false;
    // Nor is the worker whose picture was taken last asked for more: the caller may still show
    // that picture, and the worker's decoder would keep a second buffer for good.
    if (!asked && lastTaken_ >= 0 && uint64_t(lastTaken_) % workers_.size() == sample % workers_.size()) return false;
  }
  request(sample, maxPixels);
  std::unique_lock hold(worker.lock);
  if (worker.wanted != int64_t(sample) || !worker.thread.joinable()) return false;
  worker.changed.wait(hold, [&] { return worker.finished == int64_t(sample) || worker.wanted != int64_t(sample); });
  const bool got = worker.finished == int64_t(sample) && worker.decoded;
  if (got) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, worker.picture.get());
    ++taken_;
    lastTaken_ = sample;
  }
  // Taken or failed, the worker is free for the next request.
  worker.wanted = -1;
  worker.finished = -1;
  worker.decoded = false;
  return got;
}

void PicturesAhead::run(Worker& worker) noexcept {
  std::unique_lock hold(worker.lock);
  for (;;) {
    worker.changed.wait(hold,
                        [&] { return worker.ending || (worker.wanted >= 0 && worker.wanted != worker.finished); });
    if (worker.ending) return;
    const auto sample = uint32_t(worker.wanted);
    const int64_t maxPixels = worker.maxPixels;
    hold.unlock();
    bool decoded = false;
    try {
      decoded = decode(source_, worker, sample, maxPixels);
    } catch (...) {
      // Nothing may leave the thread; the caller decodes the sample itself.
      decoded = false;
    }
    hold.lock();
    // A picture no longer wanted (another sample was asked for meanwhile) is not kept: the next
    // decoding reuses its buffer.
    decoded = decoded && worker.wanted == int64_t(sample);
    av_frame_unref(worker.picture.get());
    if (decoded) av_frame_move_ref(worker.picture.get(), worker.decoding.get());
    av_frame_unref(worker.decoding.get());
    worker.finished = sample;
    worker.decoded = decoded;
    worker.changed.notify_all();
  }
}

// After a sample that gave no picture of its own, the worker's decoder goes: Motion JPEG keeps
// the first of two half-height pictures as a field, even over a flush, and would make it one
// picture with the next sample this worker sees (which the track's own decoder never pairs it
// with). The next sample opens a fresh one; so does a sample of another description.
void PicturesAhead::forget(Worker& worker) {
  worker.codec = PictureCodec{};
  worker.codecDescription = 0;
}

// One sample's picture into worker.decoding, on the worker's own context (one libavcodec thread).
bool PicturesAhead::decode(const VideoSampleSource& source, Worker& worker, uint32_t sample, int64_t maxPixels) {
  if (sample >= source.sampleCount()) return false;
  const uint32_t description = source.sample(sample).descriptionIndex;
  if (!worker.codec.context || worker.codecDescription != description) {
    forget(worker);
    if (openPictureCodec(source.description(description), 1, worker.codec) != err::noErr ||
        !worker.codec.picturesStandAlone) {
      forget(worker);
      return false;
    }
    worker.codecDescription = description;
  }
  AVCodecContext* const context = worker.codec.context.get();
  // libavcodec refuses to allocate a larger picture (checked at each picture).
  context->max_pixels = maxPixels;
  if (worker.packets.read(source, sample, worker.packet.get()) != err::noErr) return false;
  const int sent = avcodec_send_packet(context, worker.packet.get());
  av_packet_unref(worker.packet.get());
  if (sent < 0) {
    forget(worker);
    return false;
  }
  const int received = avcodec_receive_frame(context, worker.decoding.get());
  const AVFrame* const picture = worker.decoding.get();
  const int64_t tag = picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
  // Only a picture of the size the description states, from this sample alone.
  if (received < 0 || tag != int64_t(sample) || picture->width != worker.codec.width ||
      picture->height != worker.codec.height) {
    av_frame_unref(worker.decoding.get());
    forget(worker);
    return false;
  }
  return true;
}

}  // namespace orva::platform::video
