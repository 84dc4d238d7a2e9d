// The RGB conversion runs at most once per picture, as the picture is drawn: the offscreen the
// movie draws into is the host's frame buffer itself, and a change to it between two
// GetVideoFrame calls stays (nothing converts again). Links the core to see the session's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "orva.h"
#include "platform/video/offscreen.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

TEST(FrameConversion, OncePerPicture) {
  // Lossless pictures that change from one to the next: ffmpeg's RGB of the first two is exact.
  const std::string path = fixturePath("av_png_s16be.mov");
  constexpr size_t kWidth = 320, kHeight = 240, kFrameBytes = kWidth * kHeight * 3;
  const std::vector<uint8_t> reference = ffmpegDecode(path, "-map 0:v:0 -frames:v 2 -f rawvideo -pix_fmt rgb24");
  ASSERT_EQ(reference.size(), 2 * kFrameBytes);
  const auto firstPicture = reference.begin(), secondPicture = reference.begin() + long(kFrameBytes);
  ASSERT_FALSE(std::equal(firstPicture, secondPicture, secondPicture)) << "the pictures change";
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  const ORVA_DecoderType* decoder = nullptr;
  ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  {
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    const uint8_t* before = pixels;
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_EQ(pixels, before) << "one buffer for the life of the session";
    // Every session's buffer begins on 64 bytes, so the drawing's trial conversion, whose answer
    // depends on the address modulo 64, runs once in the process and not once a session.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 64, 0u);
    ASSERT_EQ(size_t(stride), kWidth * 3);
    const std::vector<uint8_t> first(pixels, pixels + kFrameBytes);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), firstPicture));
    // The movie draws straight into the buffer handed out, in red-green-blue order.
    orva::decoder::DecoderSession& state = *orva::decoder::stateOf(movie.s);
    const orva::platform::PixMap drawnInto = orva::platform::offscreenPixMap(state.offscreen);
    ASSERT_NE(drawnInto, nullptr);
    EXPECT_EQ(drawnInto->pixels, pixels) << "no second buffer and no second pass";
    EXPECT_EQ(drawnInto->pixelFormat, orva::platform::kPixelFormat24RGB);
    EXPECT_EQ(drawnInto->rowBytes, stride);
    // Scribble over the offscreen: a second call for the same picture neither draws nor converts
    // again, so the scribble is what it hands out.
    std::memset(drawnInto->pixels, 0x55, kFrameBytes);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_TRUE(std::all_of(pixels, pixels + kFrameBytes, [](uint8_t b) { return b == 0x55; }));
    // The next picture is drawn and converted afresh.
    ASSERT_EQ(movie.s->NextVideoFrame(movie.s), ORVA_OK);
    movie.s->GetVideoFrame(movie.s, &pixels, &stride);
    EXPECT_TRUE(std::equal(secondPicture, secondPicture + long(kFrameBytes), pixels));
  }
  ORVA_Deinit();
}

}  // namespace
