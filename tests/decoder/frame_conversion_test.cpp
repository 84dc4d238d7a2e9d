// The RGB conversion runs at most once per picture: checked from inside the session, whose
// offscreen is changed between two GetVideoFrame calls. Links the core to see the session's state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder_session.h"
#include "orva.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

TEST(FrameConversion, OncePerPicture) {
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  const ORVA_DecoderType* decoder = nullptr;
  ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  {
    Session movie(decoder, fixturePath("blue_png.mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    const uint8_t* before = pixels;
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_EQ(pixels, before) << "one buffer for the life of the session";
    const std::vector<uint8_t> first(pixels, pixels + stride * 48);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[2], 255);
    // Scribble over the offscreen: a second call for the same picture does not convert again.
    orva::decoder::DecoderSession& state = *orva::decoder::stateOf(movie.s);
    std::memset(state.offscreenPixels.get(), 0x55, size_t(stride) * 48);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pixels));
    // The next picture is drawn and converted afresh.
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pixels));
  }
  ORVA_Deinit();
}

}  // namespace
