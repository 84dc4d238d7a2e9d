/*
 * Makes libavcodec's receive and send calls on a worker thread and queues their answers in a ring
 * that the caller empties in order. resume() sets the position and wakes the worker, run() picks
 * the free slot and call() fills it with the lock released, then next() shows the oldest step and
 * take() frees it. One mutex guards the ring's counters and the running and calling flags; one
 * condition variable wakes both sides.
 */
#include "platform/video/decoding_ahead.h"

#include <new>
#include <system_error>

namespace orva::platform::video {

DecodingAhead::DecodingAhead(const VideoSampleSource& source, SamplePackets& packets, int pictures)
    : source_(source), pictures_(pictures < 1 ? 1 : pictures), packets_(packets) {
  // Without its packet or a picture of every slot the worker never starts.
  unavailable_ = !packet_;
  for (const Slot& slot : ring_) unavailable_ = unavailable_ || !slot.picture;
}

DecodingAhead::~DecodingAhead() {
  if (thread_.joinable()) {
    {
      const std::lock_guard hold(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  stop();
}

bool DecodingAhead::resume(AVCodecContext* codec, uint32_t next, uint32_t description) noexcept {
  if (unavailable_ || codec == nullptr) return false;
  {
    const std::lock_guard hold(lock_);
    // With steps still waiting the worker goes on from its own; otherwise the caller may have
    // called libavcodec itself since, and says where the codec stands.
    if (!running_ && !calling_ && steps_ == 0) {
      codec_ = codec;
      nextSample_ = next;
      description_ = description;
      wantsInput_ = false;
    }
    running_ = true;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      unavailable_ = true;
    } catch (const std::bad_alloc&) {
      unavailable_ = true;
    }
    if (unavailable_) {
      const std::lock_guard hold(lock_);
      // Without a worker to clear it, a running_ left true would make next() wait forever.
      running_ = false;
      return false;
    }
  }
  changed_.notify_all();
  return true;
}

const DecodingAhead::Step* DecodingAhead::next() noexcept {
  std::unique_lock hold(lock_);
  // A call in progress may still add a step, so an empty ring is final only once calling_ is false
  // too. The step returned stays valid without the lock, because the worker writes only to free
  // slots.
  changed_.wait(hold, [&] { return steps_ > 0 || (!running_ && !calling_); });
  return steps_ > 0 ? &ring_[first_].step : nullptr;
}

void DecodingAhead::take(AVFrame* frame) noexcept {
  {
    const std::lock_guard hold(lock_);
    if (steps_ == 0) return;
    Slot& slot = ring_[first_];
    if (slot.step.kind == Step::Kind::received && slot.step.result == 0) {
      if (frame != nullptr) {
        av_frame_unref(frame);
        av_frame_move_ref(frame, slot.picture.get());
        ++picturesTaken_;
      }
      av_frame_unref(slot.picture.get());
      --picturesWaiting_;
    }
    first_ = (first_ + 1) % kRing;
    --steps_;
  }
  changed_.notify_all();
}

void DecodingAhead::stop() noexcept {
  std::unique_lock hold(lock_);
  running_ = false;
  // The codec and the slot being filled belong to the worker until its call returns; only then can
  // the ring be emptied.
  changed_.wait(hold, [&] { return !calling_; });
  for (; steps_ > 0; --steps_, first_ = (first_ + 1) % kRing) av_frame_unref(ring_[first_].picture.get());
  first_ = 0;
  picturesWaiting_ = 0;
  wantsInput_ = false;
}

void DecodingAhead::run() noexcept {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return ending_ || (running_ && steps_ < kRing && picturesWaiting_ < pictures_); });
    if (ending_) return;
    // A take() during the call leaves this slot the next one, as first_ goes up by one and steps_
    // down by one: 62 + 3 and 63 + 2 both give slot 1 of 64.
    Slot& slot = ring_[(first_ + steps_) % kRing];
    calling_ = true;
    hold.unlock();
    bool recorded = false;
    bool goOn = false;
    try {
      goOn = call(slot, recorded);
    } catch (...) {
      // Nothing may leave the thread; the caller goes on from the steps recorded.
      goOn = false;
    }
    hold.lock();
    calling_ = false;
    if (recorded) {
      ++steps_;
      if (slot.step.kind == Step::Kind::received && slot.step.result == 0) ++picturesWaiting_;
    }
    if (!goOn) running_ = false;
    changed_.notify_all();
  }
}

bool DecodingAhead::call(Slot& slot, bool& recorded) {
  AVCodecContext* const codec = codec_;
  if (!wantsInput_) {
    const int result = avcodec_receive_frame(codec, slot.picture.get());
    if (result == AVERROR(EAGAIN)) {
      // Not recorded as a step: the next round sends a sample instead, and the flag lasts until a
      // packet is taken or refused with an error.
      wantsInput_ = true;
      return true;
    }
    slot.step = {Step::Kind::received, result, codec->has_b_frames};
    recorded = true;
    return result == 0;
  }
  // Stopping here records nothing, so next() answers null once the ring is empty and the caller
  // meets this sample itself.
  if (nextSample_ >= source_.sampleCount() || source_.sample(nextSample_).descriptionIndex != description_)
    return false;
  if (packets_.read(source_, nextSample_, packet_.get()) != err::noErr) return false;
  const int result = avcodec_send_packet(codec, packet_.get());
  av_packet_unref(packet_.get());
  // A codec that takes no input and gives no picture breaks libavcodec's rule; the caller's own
  // loop guards against that.
  if (result == AVERROR(EAGAIN)) return false;
  wantsInput_ = false;
  // A failed send is recorded too and counts its sample as passed, then the worker stops.
  slot.step = {Step::Kind::sent, result, codec->has_b_frames};
  recorded = true;
  ++nextSample_;
  return result == 0;
}

}  // namespace orva::platform::video
