#include "platform/video/pictures_ahead.h"

#include <new>
#include <system_error>

namespace orva::platform::video {

PicturesAhead::PicturesAhead(const VideoSampleSource& source, int workers) : source_(source) {
  for (int i = 0; i < workers; ++i) slots_.push_back(std::make_unique<Slot>());
}

PicturesAhead::~PicturesAhead() {
  for (auto& slot : slots_) {
    if (!slot->worker.joinable()) continue;
    {
      const std::lock_guard hold(slot->lock);
      slot->ending = true;
    }
    slot->changed.notify_all();
    slot->worker.join();
  }
}

void PicturesAhead::request(uint32_t sample, int64_t maxPixels) noexcept {
  if (unavailable_ || slots_.empty()) return;
  Slot& slot = *slots_[sample % slots_.size()];
  if (!slot.packet || !slot.decoding || !slot.picture) {
    unavailable_ = true;
    return;
  }
  {
    const std::lock_guard hold(slot.lock);
    if (slot.wanted == int64_t(sample) && slot.maxPixels >= maxPixels) return;
    // Asked again with room for a larger picture: a try that failed is made again.
    if (slot.wanted == int64_t(sample) && slot.finished == int64_t(sample) && !slot.decoded) slot.finished = -1;
    // A picture decoded for a sample no longer wanted (the caller jumped) goes now, before the
    // next decoding, so that the worker's decoder takes its buffer back instead of a second one.
    if (slot.wanted != int64_t(sample) && slot.finished == slot.wanted) {
      av_frame_unref(slot.picture.get());
      slot.decoded = false;
    }
    slot.wanted = sample;
    slot.maxPixels = maxPixels;
  }
  if (!slot.worker.joinable()) {
    try {
      slot.worker = std::thread([this, &slot] { run(slot); });
    } catch (const std::system_error&) {
      unavailable_ = true;
    } catch (const std::bad_alloc&) {
      unavailable_ = true;
    }
    if (unavailable_) {
      const std::lock_guard hold(slot.lock);
      slot.wanted = -1;
      return;
    }
  }
  slot.changed.notify_all();
}

bool PicturesAhead::take(uint32_t sample, int64_t maxPixels, AVFrame* frame) noexcept {
  if (unavailable_ || slots_.empty()) return false;
  Slot& slot = *slots_[sample % slots_.size()];
  {
    // Only the caller's thread asks, so a free worker stays free until the request below.
    const std::lock_guard hold(slot.lock);
    const bool asked = slot.wanted == int64_t(sample) && slot.worker.joinable();
    if (!asked && slot.wanted >= 0 && slot.wanted != slot.finished) return false;
    // Nor is the worker whose picture was taken last asked for more: the caller may still show
    // that picture, and the worker's decoder would keep a second buffer for good.
    if (!asked && lastTaken_ >= 0 && uint64_t(lastTaken_) % slots_.size() == sample % slots_.size()) return false;
  }
  request(sample, maxPixels);
  std::unique_lock hold(slot.lock);
  if (slot.wanted != int64_t(sample) || !slot.worker.joinable()) return false;
  slot.changed.wait(hold, [&] { return slot.finished == int64_t(sample) || slot.wanted != int64_t(sample); });
  const bool got = slot.finished == int64_t(sample) && slot.decoded;
  if (got) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, slot.picture.get());
    ++taken_;
    lastTaken_ = sample;
  }
  // Taken or failed, the slot is free for the next request.
  slot.wanted = -1;
  slot.finished = -1;
  slot.decoded = false;
  return got;
}

void PicturesAhead::run(Slot& slot) noexcept {
  std::unique_lock hold(slot.lock);
  for (;;) {
    slot.changed.wait(hold, [&] { return slot.ending || (slot.wanted >= 0 && slot.wanted != slot.finished); });
    if (slot.ending) return;
    const auto sample = uint32_t(slot.wanted);
    const int64_t maxPixels = slot.maxPixels;
    hold.unlock();
    bool decoded = false;
    try {
      decoded = decode(source_, slot, sample, maxPixels);
    } catch (...) {
      // Nothing may leave the thread; the caller decodes the sample itself.
      decoded = false;
    }
    hold.lock();
    // A picture no longer wanted (another sample was asked for meanwhile) is not kept: the next
    // decoding reuses its buffer.
    decoded = decoded && slot.wanted == int64_t(sample);
    av_frame_unref(slot.picture.get());
    if (decoded) av_frame_move_ref(slot.picture.get(), slot.decoding.get());
    av_frame_unref(slot.decoding.get());
    slot.finished = sample;
    slot.decoded = decoded;
    slot.changed.notify_all();
  }
}

// After a sample that gave no picture of its own, the worker's decoder goes: Motion JPEG keeps
// the first of two half-height pictures as a field, even over a flush, and would make it one
// picture with the next sample this worker sees (which the track's own decoder never pairs it
// with). The next sample opens a fresh one; so does a sample of another description.
void PicturesAhead::forget(Slot& slot) {
  slot.codec = PictureCodec{};
  slot.codecDescription = 0;
}

// One sample's picture into slot.decoding, on the worker's own context (one libavcodec thread).
bool PicturesAhead::decode(const VideoSampleSource& source, Slot& slot, uint32_t sample, int64_t maxPixels) {
  if (sample >= source.sampleCount()) return false;
  const uint32_t description = source.sample(sample).descriptionIndex;
  if (!slot.codec.context || slot.codecDescription != description) {
    forget(slot);
    if (openPictureCodec(source.description(description), 1, slot.codec) != err::noErr || !slot.codec.picturesStandAlone) {
      forget(slot);
      return false;
    }
    slot.codecDescription = description;
  }
  AVCodecContext* const context = slot.codec.context.get();
  // libavcodec refuses to allocate a larger picture (checked at each picture).
  context->max_pixels = maxPixels;
  if (slot.packets.read(source, sample, slot.packet.get()) != err::noErr) return false;
  const int sent = avcodec_send_packet(context, slot.packet.get());
  av_packet_unref(slot.packet.get());
  if (sent < 0) {
    forget(slot);
    return false;
  }
  const int received = avcodec_receive_frame(context, slot.decoding.get());
  const AVFrame* const picture = slot.decoding.get();
  const int64_t tag = picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
  // Only a picture of the size the description states, from this sample alone.
  if (received < 0 || tag != int64_t(sample) || picture->width != slot.codec.width ||
      picture->height != slot.codec.height) {
    av_frame_unref(slot.decoding.get());
    forget(slot);
    return false;
  }
  return true;
}

}  // namespace orva::platform::video
