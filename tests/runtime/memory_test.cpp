// Handles and plain blocks, and the per-thread last errors.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/movie/movie_toolbox.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/operation.h"

namespace {

namespace pf = orva::platform;

// Each test of this fixture runs inside one client layer start, opened by SetUp and closed by
// TearDown, because the memory operations refuse to work without it. MemoryNotStarted stays
// outside the fixture for the same reason and relies on earlier tests having closed their starts.
// Failures are read through memoryError straight after the call, since a later call on the same
// thread can replace the value.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

TEST_F(Memory, HandlePointsToTheWordHoldingTheData) {
  pf::Handle handle = pf::newHandle(100);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(*handle, nullptr);
  EXPECT_EQ(pf::handleSize(handle), 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ((*handle)[i], 0) << "new handles are zero-filled";
  std::memset(*handle, 0xAB, 100);

  // While locked, the block may shrink in place but not move: growing from 50 to 1048576 bytes is
  // refused and the size stays 50.
  pf::lockHandle(handle);
  uint8_t* locked = *handle;
  EXPECT_EQ(pf::setHandleSize(handle, 50), pf::err::noErr) << "shrinking keeps the block";
  EXPECT_EQ(*handle, locked);
  EXPECT_EQ(pf::setHandleSize(handle, 1 << 20), pf::err::memLocked) << "a locked block cannot move";
  EXPECT_EQ(pf::handleSize(handle), 50);
  pf::unlockHandle(handle);

  // Byte 49 is the last one that survived the shrink to 50. The data is read through *handle again
  // because growing may have moved the block.
  EXPECT_EQ(pf::setHandleSize(handle, 1 << 20), pf::err::noErr);
  EXPECT_EQ(pf::handleSize(handle), 1 << 20);
  EXPECT_EQ((*handle)[49], 0xAB) << "bytes that fit are kept";
  EXPECT_EQ((*handle)[(1 << 20) - 1], 0) << "grown bytes are zero";
  pf::disposeHandle(handle);

  pf::Handle empty = pf::newHandle(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(*empty, nullptr) << "an empty handle still has a data pointer";
  EXPECT_EQ(pf::handleSize(empty), 0);
  pf::disposeHandle(empty);

  EXPECT_EQ(pf::newHandle(-1), nullptr);
  EXPECT_EQ(pf::memoryError(), pf::err::paramErr);
  // Zero is also the size of an empty handle, so only memoryError tells the two apart.
  EXPECT_EQ(pf::handleSize(nullptr), 0);
  EXPECT_EQ(pf::memoryError(), pf::err::nilHandle);
}

TEST_F(Memory, PlainBlocksAndCopies) {
  auto* block = static_cast<uint8_t*>(pf::newPointer(16));
  ASSERT_NE(block, nullptr);
  const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  pf::copyBytes(source, block, 16);
  EXPECT_EQ(std::memcmp(block, source, 16), 0);
  // Source bytes 0 to 7 and target bytes 4 to 11 share 4 to 7. A plain forward copy would
  // overwrite them before reading them and leave 4 in block[11] instead of 8.
  pf::copyBytes(block, block + 4, 8);  // overlapping copies move like memmove
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[11], 8);
  pf::disposePointer(block);
}

TEST_F(Memory, LastErrorsArePerThread) {
  EXPECT_EQ(pf::newHandle(-5), nullptr);
  ASSERT_EQ(pf::memoryError(), pf::err::paramErr);
  // Starts at a value other than noErr, so the check below passes only if the thread really stored
  // its answer.
  pf::OSErr otherThreadSees = 1;
  std::thread other([&] {
    pf::Handle handle = pf::newHandle(4);
    otherThreadSees = pf::memoryError();
    pf::disposeHandle(handle);
  });
  // The thread writes to a local of this test by reference, so it must have ended before that
  // local is read.
  other.join();
  EXPECT_EQ(otherThreadSees, pf::err::noErr);
  EXPECT_EQ(pf::memoryError(), pf::err::paramErr) << "the other thread's success did not clear ours";
}

TEST(MemoryNotStarted, EveryOperationAnswersNotStarted) {
  ASSERT_FALSE(pf::clientLayerStarted());
  EXPECT_EQ(pf::newHandle(4), nullptr);
  EXPECT_EQ(pf::memoryError(), pf::err::notStarted);
  EXPECT_EQ(pf::newPointer(4), nullptr);
  EXPECT_EQ(pf::startMovieToolbox(), pf::err::notStarted);
  EXPECT_EQ(pf::movieToolboxError(), pf::err::notStarted);
}

}  // namespace
