// Heap allocations in steady reading, counted through operator new. The tests link the core and
// call the decoder type from it, so the counting operator new below is the one the decoder uses.
#include "counting_operator_new.h"

#include <gtest/gtest.h>

#include "decoder_session.h"
#include "orva.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

class Allocations : public CoreDecoderTest {
 protected:
};

TEST_F(Allocations, SteadySoundReading) {
  for (const char* file : {"long_aac.mov", "long_ima4.mov", "long_s16le.mov"}) {
    SCOPED_TRACE(file);
    Session movie(decoder, fixturePath(file));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    ASSERT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);  // the first read may size what it needs
    AllocationCounter counter;
    int reads = 0;
    while (movie.s->ReadAudio(movie.s) == ORVA_OK) ++reads;
    const long allocations = counter.stop();
    EXPECT_GE(reads, 3) << "the movie is long enough for several blocks";
    EXPECT_EQ(allocations, 0) << "over " << reads << " reads";
  }
}

TEST_F(Allocations, SteadyVideoStepping) {
  // Movies of 125 and 150 pictures: three to warm up, then 100 steady steps.
  for (const char* file : {"steady_h264_bframes.mov", "steady_mpeg4.mov", "steady_mjpeg.mov", "steady_png.mov"}) {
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
    AllocationCounter counter;
    int steps = 0;
    while (steps < 100 && movie.s->NextVideoFrame(movie.s) == ORVA_OK) {
      movie.s->GetVideoFrame(movie.s, &pixels, &stride);
      ++steps;
    }
    const long allocations = counter.stop();
    EXPECT_EQ(steps, 100);
    EXPECT_EQ(allocations, 0) << "over " << steps << " pictures";
  }
}

}  // namespace
