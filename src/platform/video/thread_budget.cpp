#include "platform/video/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace orva::platform::video {
namespace {

constexpr int kSharePerCore = 2;
constexpr int kFewestShared = 16;
constexpr int kMostShared = 64;
constexpr int kMostLeased = 64;

std::atomic<int> leasedThreads{0};
std::atomic<int> leases{0};

}  // namespace

int ThreadLease::share() {
  static const int threads = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(int(cores == 0 ? 1 : cores) * kSharePerCore, kFewestShared, kMostShared);
  }();
  return threads;
}

int ThreadLease::budget() { return kMostLeased; }

ThreadLease ThreadLease::take(int wanted, int fewest) {
  fewest = std::max(fewest, 0);
  wanted = std::max(wanted, fewest);
  // The k-th lease held at once gets at most share / k: one alone takes what it asks, and many
  // at once divide the machine instead of the first ones taking it all.
  const int fairShare = share() / (leases.load() + 1);
  int taken = leasedThreads.load();
  int granted = 0;
  do {
    granted = std::clamp(std::min(fairShare, budget() - taken), fewest, wanted);
  } while (!leasedThreads.compare_exchange_weak(taken, taken + granted));
  if (granted > 0) leases.fetch_add(1);
  return ThreadLease(granted);
}

void ThreadLease::giveBack() {
  if (count_ > 0) {
    leasedThreads.fetch_sub(count_);
    leases.fetch_sub(1);
  }
  count_ = 0;
}

ThreadLease::~ThreadLease() { giveBack(); }

ThreadLease& ThreadLease::operator=(ThreadLease&& other) noexcept {
  if (this != &other) {
    giveBack();
    count_ = other.count_;
    other.count_ = 0;
  }
  return *this;
}

}  // namespace orva::platform::video
