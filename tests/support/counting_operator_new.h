// Replaces every form of operator new and delete with ones that count the allocations. The
// plug-in's own code allocates through operator new (containers, its objects); FFmpeg allocates
// through its own allocator and is not counted. Include this header in exactly one source file of
// a test executable: the replacement is the executable's.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// The replacements pair malloc with free, which GCC cannot see through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <new>

namespace orva::test {
// Allocations while counting is on.
inline std::atomic<bool> countingAllocations{false};
inline std::atomic<long> countedAllocations{0};

// Counts the allocations made while it lives.
struct AllocationCounter {
  AllocationCounter() {
    countedAllocations.store(0);
    countingAllocations.store(true);
  }
  ~AllocationCounter() { countingAllocations.store(false); }
  // Stops counting and returns the count (before any assertion, which allocates).
  long stop() {
    countingAllocations.store(false);
    return countedAllocations.load();
  }
};
}  // namespace orva::test

inline void countAllocation() {
  if (orva::test::countingAllocations.load(std::memory_order_relaxed))
    orva::test::countedAllocations.fetch_add(1, std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
  countAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  countAllocation();
  const std::size_t a = std::size_t(alignment);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
