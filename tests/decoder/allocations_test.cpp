// Heap allocations in steady reading, counted through operator new. The tests link the core and
// call the decoder type from it, so the counting operator new below is the one the decoder uses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decoder_session.h"
#include "orva.h"
#include "test_paths.h"

// Every allocation through operator new in this process is counted. FFmpeg allocates with its own
// allocator (av_malloc), never operator new, so what is counted here is the plug-in's own C++.
namespace {
std::atomic<long> newCalls{0};
}
void* operator new(size_t size) {
  ++newCalls;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  ++newCalls;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++newCalls;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  ++newCalls;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace orva::test;

class Allocations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ORVA_Init(), ORVA_OK);
    ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  }
  void TearDown() override { ORVA_Deinit(); }
  const ORVA_DecoderType* decoder = nullptr;
};

TEST_F(Allocations, SteadySoundReading) {
  for (const char* file : {"long_aac.mov", "long_ima4.mov", "long_s16le.mov"}) {
    SCOPED_TRACE(file);
    Session movie(decoder, fixturePath(file));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    ASSERT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);  // the first read may size what it needs
    const long before = newCalls.load();
    int reads = 0;
    while (movie.s->ReadAudio(movie.s) == ORVA_OK) ++reads;
    const long allocations = newCalls.load() - before;  // before any assertion, which allocates
    EXPECT_GE(reads, 3) << "the movie is long enough for several blocks";
    EXPECT_EQ(allocations, 0) << "over " << reads << " reads";
  }
}

TEST_F(Allocations, SteadyVideoStepping) {
  for (const char* file : {"av_h264_bframes_aac.mov", "video_mpeg4.mov", "av_mjpeg_u8.mov", "av_png_s16be.mov"}) {
    SCOPED_TRACE(file);
    Session movie(decoder, fixturePath(file));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    // The first pictures make the decoder, its scaler and their buffers.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
      movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    }
    const long before = newCalls.load();
    int steps = 0;
    while (steps < 100 && movie.s->NextVideoFrame(movie.s) == ORVA_OK) {
      movie.s->GetVideoFrame(movie.s, &pixels, &stride);
      ++steps;
    }
    const long allocations = newCalls.load() - before;  // before any assertion, which allocates
    EXPECT_GE(steps, 40);
    EXPECT_EQ(allocations, 0) << "over " << steps << " pictures";
  }
}

}  // namespace
