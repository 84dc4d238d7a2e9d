/*
 * Runs one job in several parts at once: the caller does part 0 and each kept thread does its own
 * part, then the caller waits until all have finished. Job, context, pending count and generation
 * change under one lock. Calls to run must not overlap, since each overwrites that shared state.
 */
#include "platform/runtime/part_threads.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace orva::platform {

PartThreads::~PartThreads() { end(); }

void PartThreads::end() noexcept {
  {
    const std::lock_guard hold(lock_);
    ending_ = true;
  }
  given_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Cleared after the joins so that start can make new threads.
  ending_ = false;
}

void PartThreads::start(int parts) noexcept {
  end();
  parts = std::clamp(parts, 1, 64);
  try {
    // The caller counts as a part: 4 parts need 3 threads.
    threads_.reserve(size_t(parts - 1));
    // A thread that starts after the first job was given still takes it.
    const uint64_t before = generation_;
    for (int part = 1; part < parts; ++part) threads_.emplace_back([this, part, before] { work(part, before); });
  } catch (const std::system_error&) {
    // Fewer parts: the threads made so far take them.
  } catch (const std::bad_alloc&) {}
}

void PartThreads::run(Job job, void* context) noexcept {
  if (!threads_.empty()) {
    {
      const std::lock_guard hold(lock_);
      job_ = job;
      context_ = context;
      pending_ = int(threads_.size());
      ++generation_;
    }
    given_.notify_all();
  }
  job(context, 0);
  if (threads_.empty()) return;
  std::unique_lock hold(lock_);
  done_.wait(hold, [&] { return pending_ == 0; });
}

void PartThreads::work(int part, uint64_t seen) noexcept {
  std::unique_lock hold(lock_);
  for (;;) {
    // Comparing generations ignores spurious wakes and stops a thread from taking the same job
    // twice.
    given_.wait(hold, [&] { return ending_ || generation_ != seen; });
    if (ending_) return;
    seen = generation_;
    const Job job = job_;
    void* const context = context_;
    hold.unlock();
    job(context, part);
    hold.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace orva::platform
