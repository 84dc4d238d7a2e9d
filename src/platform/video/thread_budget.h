// The process's budget of decoding threads: every track that decodes pictures, in every session
// and movie of the process, takes its threads from one count, so that many sessions at once do
// not start many times more threads than the machine has cores.
#pragma once

namespace orva::platform::video {

// Threads taken from the process's budget, given back when the lease goes.
class ThreadLease {
 public:
  ThreadLease() = default;
  // At most wanted threads, and at most the share divided by the number of leases held with
  // this one and what the budget has left, but never fewer than fewest (a track always decodes;
  // past the budget it decodes on fewest).
  static ThreadLease take(int wanted, int fewest);
  ~ThreadLease();
  ThreadLease(ThreadLease&& other) noexcept : count_(other.count_) { other.count_ = 0; }
  ThreadLease& operator=(ThreadLease&& other) noexcept;
  ThreadLease(const ThreadLease&) = delete;
  ThreadLease& operator=(const ThreadLease&) = delete;

  int count() const { return count_; }

  // The threads that leases held at once divide: two a core, at least 16 and at most 64.
  static int share();
  // The most threads leased at once in the process.
  static int budget();

 private:
  explicit ThreadLease(int count) : count_(count) {}
  void giveBack();
  int count_ = 0;
};

}  // namespace orva::platform::video
