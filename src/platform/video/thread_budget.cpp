#include "platform/video/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace orva::platform::video {
namespace {

constexpr int kThreadsPerCore = 4;
constexpr int kFewestInBudget = 16;
constexpr int kMostInBudget = 64;

std::atomic<int> leasedThreads{0};

}  // namespace

int ThreadLease::budget() {
  static const int threads = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(int(cores == 0 ? 1 : cores) * kThreadsPerCore, kFewestInBudget, kMostInBudget);
  }();
  return threads;
}

int ThreadLease::leased() { return leasedThreads.load(); }

ThreadLease ThreadLease::take(int wanted, int fewest) {
  fewest = std::max(fewest, 0);
  wanted = std::max(wanted, fewest);
  int taken = leasedThreads.load();
  int granted = 0;
  do {
    granted = std::clamp(budget() - taken, fewest, wanted);
  } while (!leasedThreads.compare_exchange_weak(taken, taken + granted));
  return ThreadLease(granted);
}

ThreadLease::~ThreadLease() {
  if (count_ > 0) leasedThreads.fetch_sub(count_);
}

ThreadLease& ThreadLease::operator=(ThreadLease&& other) noexcept {
  if (this != &other) {
    if (count_ > 0) leasedThreads.fetch_sub(count_);
    count_ = other.count_;
    other.count_ = 0;
  }
  return *this;
}

}  // namespace orva::platform::video
