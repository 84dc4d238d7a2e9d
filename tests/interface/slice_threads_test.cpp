// Sessions whose pictures go through FFmpeg's slice threads, each session on a thread of its
// own: a 720p movie encoded, and a 1080p movie encoded and then stepped through, its pictures
// drawn at full size (on more than one slice where the machine has the cores). Values are
// checked here; the races show in the ThreadSanitizer build of this suite (scripts/test).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using orva::test::plugin;

struct Painter {
  int32_t width = 0, height = 0, frames = 0, given = 0;
};

// Frames of one flat colour that changes from frame to frame.
uint8_t shadeOf(int32_t frame) { return uint8_t(60 + 40 * frame); }

int32_t ORVA_CALL paint(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  auto& painter = *static_cast<Painter*>(user);
  if (painter.given >= painter.frames) return 1;
  for (int32_t y = 0; y < painter.height; ++y)
    std::memset(frame + size_t(y) * size_t(stride), shadeOf(painter.given), size_t(painter.width) * 3);
  ++painter.given;
  return 0;
}

// Encodes frames of width x height at path; the result of Create, then of Run.
int32_t encode(const ORVA_EncoderType* encoder, const std::string& path, int32_t width, int32_t height,
               int32_t frames) {
  ORVA_EncodeFormat format{};
  format.videoEnabled = 1;
  format.video = {width, height, 25.0, 1.0};
  format.pixelFormat = 1;
  format.audio = {44100, 2, 16};
  format.videoQuality = 0.8;
  ORVA_EncoderSession* session = nullptr;
  if (const int32_t created = encoder->Create(encoder, &session, orva::test::utf16(path).c_str(), &format);
      created != ORVA_OK)
    return created;
  Painter painter{width, height, frames};
  session->SetFrameSource(session, paint, &painter);
  const int32_t result = session->Run(session);
  session->Destroy(session);
  return result;
}

// Steps through every picture of the movie at path: how many there were, and how many came out
// of the size and, at their middle, of the shade that was painted.
struct Stepped {
  int32_t pictures = 0, right = 0;
};

Stepped step(const ORVA_DecoderType* decoder, const std::string& path, int32_t width, int32_t height) {
  Stepped stepped;
  ORVA_DecoderSession* session = nullptr;
  if (decoder->Open(decoder, &session, orva::test::utf16(path).c_str(), 1, 0.0) != ORVA_OK) return stepped;
  ORVA_VideoFormat format{};
  session->GetVideoFormat(session, &format);
  while (session->NextVideoFrame(session) == ORVA_OK) {
    const uint8_t* pixels = nullptr;
    int32_t stride = 0;
    session->GetVideoFrame(session, &pixels, &stride);
    const uint8_t* middle = pixels + size_t(height / 2) * size_t(stride) + size_t(width / 2) * 3;
    if (format.width == width && format.height == height && std::abs(int(middle[0]) - shadeOf(stepped.pictures)) <= 8)
      ++stepped.right;
    ++stepped.pictures;
  }
  session->Destroy(session);
  return stepped;
}

TEST(SliceThreads, EncodingAt720pBesideEncodingAndDrawingAt1080p) {
  const orva::test::LoadedPlugin& loaded = plugin();
  ASSERT_EQ(loaded.init(), ORVA_OK);
  const ORVA_EncoderType* encoder = loaded.encoder();
  const ORVA_DecoderType* decoder = loaded.decoder();
  const std::string dir = orva::test::scratchDirectory("SliceThreads_" + std::to_string(getpid()));
  int32_t encoded720 = ORVA_ERR_FAILED, encoded1080 = ORVA_ERR_FAILED;
  Stepped stepped1080;
  std::thread small([&] { encoded720 = encode(encoder, dir + "/720p.mov", 1280, 720, 4); });
  std::thread large([&] {
    encoded1080 = encode(encoder, dir + "/1080p.mov", 1920, 1080, 3);
    if (encoded1080 == ORVA_OK) stepped1080 = step(decoder, dir + "/1080p.mov", 1920, 1080);
  });
  small.join();
  large.join();
  EXPECT_EQ(encoded720, ORVA_OK);
  EXPECT_EQ(encoded1080, ORVA_OK);
  EXPECT_EQ(stepped1080.pictures, 3);
  EXPECT_EQ(stepped1080.right, 3);
  const Stepped stepped720 = step(decoder, dir + "/720p.mov", 1280, 720);
  EXPECT_EQ(stepped720.pictures, 4);
  EXPECT_EQ(stepped720.right, 4);
  loaded.deinit();
}

}  // namespace
