// A job cut into parts that run at once: a few threads of its own each take one part while the
// caller's thread takes the first, and the call returns when every part is done. The threads
// wait between jobs, so a job costs no thread start and no allocation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orva::platform {

class PartThreads {
 public:
  PartThreads() = default;
  // Ends the threads (no job runs then).
  ~PartThreads();
  PartThreads(const PartThreads&) = delete;
  PartThreads& operator=(const PartThreads&) = delete;

  // Makes the threads for jobs of `parts` parts (1 to 64): parts - 1 of them. Where a thread cannot
  // be made the jobs have as many parts as there are threads and one.
  void start(int parts) noexcept;
  int parts() const { return int(threads_.size()) + 1; }

  // Calls job(context, part) for every part from 0 to parts() - 1, part 0 on the caller's
  // thread, and returns when all have returned. job must not throw.
  using Job = void (*)(void* context, int part);
  void run(Job job, void* context) noexcept;
  // The same for part(index) of a callable (a lambda that captures what the parts share), called
  // without a copy.
  template <typename Part>
  void run(Part& part) noexcept {
    run([](void* context, int index) { (*static_cast<Part*>(context))(index); }, &part);
  }

 private:
  void work(int part, uint64_t seen) noexcept;
  void end() noexcept;

  std::mutex lock_;
  std::condition_variable given_, done_;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool ending_ = false;
  Job job_ = nullptr;
  void* context_ = nullptr;
  std::vector<std::thread> threads_;
};

}  // namespace orva::platform
