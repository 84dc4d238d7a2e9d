// Jobs cut into parts: every part of every job runs exactly once, part 0 on the caller's thread
// and the others on the threads of their own, and a job returns only when all its parts are done
// (many short jobs in a row, so that a part given before its thread waits is not lost).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/part_threads.h"

namespace {

using orva::platform::PartThreads;

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::vector<std::thread::id> threadOf;
  std::atomic<int> unfinished{0};
  explicit Tally(int parts) : runs(size_t(parts)), threadOf(size_t(parts)) {}
};

void countPart(void* context, int part) {
  auto& tally = *static_cast<Tally*>(context);
  tally.runs[size_t(part)].fetch_add(1);
  tally.threadOf[size_t(part)] = std::this_thread::get_id();
  tally.unfinished.fetch_sub(1);
}

TEST(PartThreads, EveryPartOnceAJobOnThreadsOfItsOwn) {
  for (const int parts : {1, 2, 4, 7}) {
    SCOPED_TRACE(::testing::Message() << parts << " parts");
    PartThreads threads;
    threads.start(parts);
    ASSERT_EQ(threads.parts(), parts);
    Tally tally(parts);
    constexpr int kJobs = 2000;
    for (int job = 0; job < kJobs; ++job) {
      tally.unfinished = parts;
      threads.run(countPart, &tally);
      // Every part has returned by the time the job does.
      ASSERT_EQ(tally.unfinished.load(), 0) << "job " << job;
    }
    std::set<std::thread::id> distinct;
    for (int part = 0; part < parts; ++part) {
      EXPECT_EQ(tally.runs[size_t(part)].load(), kJobs) << "part " << part;
      distinct.insert(tally.threadOf[size_t(part)]);
    }
    EXPECT_EQ(tally.threadOf[0], std::this_thread::get_id());
    EXPECT_EQ(int(distinct.size()), parts);
  }
}

TEST(PartThreads, StartsAgainWithAnotherCount) {
  PartThreads threads;
  for (const int parts : {3, 1, 5, 64, 100, 0}) {
    threads.start(parts);
    const int expected = parts < 1 ? 1 : parts > 64 ? 64 : parts;
    ASSERT_EQ(threads.parts(), expected);
    Tally tally(expected);
    tally.unfinished = expected;
    threads.run(countPart, &tally);
    EXPECT_EQ(tally.unfinished.load(), 0);
    for (int part = 0; part < expected; ++part) EXPECT_EQ(tally.runs[size_t(part)].load(), 1) << part;
  }
}

}  // namespace
