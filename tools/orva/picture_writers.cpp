/*
 * Encodes pictures side by side on worker threads but writes their files one at a time. add copies
 * a picture into a free buffer and queues a numbered job; work encodes it, hands the buffer back
 * and waits until nextToWrite_ reaches that number. mutex_ guards the queue, the free list, the
 * counters and the failure state, and changed_ serves all the waits, hence notify_all throughout.
 */
#include "picture_writers.h"

#include <algorithm>
#include <cstring>

namespace orva::tool {

PictureWriters::PictureWriters(ImageKind kind, int32_t width, int32_t height)
    : kind_(kind), width_(width), height_(height) {
  // hardware_concurrency may answer 0 when it does not know, so at least one worker is made; 8
  // cores give 8 workers and 10 buffers.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min<size_t>(cores, 16);
  // One picture for each worker and two to fill while they write (see the header).
  buffers_.resize(workers + 2);
  for (size_t i = 0; i < buffers_.size(); ++i) freeBuffers_.push_back(i);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

PictureWriters::~PictureWriters() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a worker about to sleep cannot miss it. Workers still empty the
    // queue before they leave.
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool PictureWriters::add(const std::string& path, const uint8_t* rgb, int32_t stride) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || !freeBuffers_.empty(); });
  if (failed_) return false;
  const size_t buffer = freeBuffers_.back();
  freeBuffers_.pop_back();
  lock.unlock();
  // Only this thread touches a buffer that is off the free list and not yet queued.
  std::vector<uint8_t>& pixels = buffers_[buffer];
  // Rows are packed to width * 3 bytes, the stride encode is given, whatever the caller's stride.
  const size_t row = size_t(width_) * 3;
  pixels.resize(row * size_t(height_));
  for (int32_t y = 0; y < height_; ++y)
    std::memcpy(pixels.data() + row * size_t(y), rgb + size_t(stride) * size_t(y), row);
  lock.lock();
  jobs_.push_back(Job{given_++, path, buffer});
  changed_.notify_all();
  return true;
}

void PictureWriters::work() {
  ImageEncoder encoder;
  bool opened = false;
  std::vector<uint8_t> bytes;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    const Job job = jobs_.front();
    jobs_.pop_front();
    // After a failure jobs are still taken, without encoding, so that nextToWrite_ reaches given_
    // and finish returns.
    const bool skip = failed_;
    lock.unlock();
    std::string error;
    bool encoded = false;
    if (!skip) {
      if (!opened) opened = encoder.open(kind_, width_, height_, error);
      encoded = opened && encoder.encode(buffers_[job.buffer].data(), width_ * 3, bytes, error);
    }
    lock.lock();
    // The encoded picture is in bytes by now, so the caller can refill the buffer while this
    // worker waits its turn.
    freeBuffers_.push_back(job.buffer);
    changed_.notify_all();
    // Files are written in turn, so that what is on disk is always a run of pictures from the first.
    changed_.wait(lock, [this, &job] { return nextToWrite_ == job.sequence; });
    if (!failed_ && encoded) {
      // No other worker writes meanwhile, because nextToWrite_ moves on only below.
      lock.unlock();
      const bool wrote = writeFileWhole(job.path, bytes, error);
      lock.lock();
      if (wrote) ++written_;
      encoded = wrote;
    }
    // Reached in sequence order, so the error kept is that of the earliest failed picture.
    if (!failed_ && !skip && !encoded) {
      failed_ = true;
      error_ = error;
    }
    ++nextToWrite_;
    changed_.notify_all();
  }
}

bool PictureWriters::finish(std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return nextToWrite_ == given_; });
  error = error_;
  return !failed_;
}

int64_t PictureWriters::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

}  // namespace orva::tool
