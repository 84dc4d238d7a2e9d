// What the header allows at any time, done at the same time: the slots tagged [any time] and
// decoder sessions (H.264 with B-frames, so libavcodec's frame threads run too, and Motion JPEG,
// whose next pictures decode on workers of the session's own and are still being decoded when
// the session is destroyed) on several threads while other threads start and stop the platform. Values are checked
// here; the races themselves show in the ThreadSanitizer build of this suite (scripts/test), which once caught
// ORVA_Init rewriting the quality curve under its readers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using orva::test::plugin;

TEST(Concurrency, AnyTimeSlotsBesideStartAndStop) {
  const orva::test::LoadedPlugin& loaded = plugin();
  const ORVA_EncoderType* encoder = loaded.encoder();
  const ORVA_DecoderType* decoder = loaded.decoder();
  // Held started for the whole test, so that the curve is shown from the first read on.
  ASSERT_EQ(loaded.init(), ORVA_OK);
  const std::u16string movies[] = {orva::test::utf16(orva::test::fixturePath("av_h264_bframes_aac.mov")),
                                   orva::test::utf16(orva::test::fixturePath("av_mjpeg_u8.mov"))};
  constexpr int kRounds = 40;
  std::atomic<int> wrongQuality{0}, wrongEstimate{0}, failedStarts{0}, failedSessions{0};
  ORVA_EncodeFormat format{};
  format.videoEnabled = 1;
  format.video = {320, 240, 25.0, 1.0};
  format.pixelFormat = 1;
  format.audio = {44100, 2, 16};
  format.videoQuality = 0.5;
  std::vector<double> expectedQuality(1001);
  for (int32_t i = 0; i < 1001; ++i) expectedQuality[size_t(i)] = encoder->GetVideoQuality(encoder, i);
  ASSERT_EQ(expectedQuality[1000], 1.0);
  int64_t expectedSize = 0;
  ASSERT_EQ(encoder->EstimateSize(encoder, &expectedSize, &format, 10.0, 0, nullptr), ORVA_OK);

  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (loaded.init() != ORVA_OK) {
          ++failedStarts;
          continue;
        }
        loaded.deinit();
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds * 25; ++i) {
        const int32_t index = (i * 7 + t) % 1001;
        if (encoder->GetVideoQuality(encoder, index) != expectedQuality[size_t(index)]) ++wrongQuality;
        if (i % 25 != 0) continue;
        int64_t size = 0;
        if (encoder->EstimateSize(encoder, &size, &format, 10.0, 0, nullptr) != ORVA_OK || size != expectedSize)
          ++wrongEstimate;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        ORVA_DecoderSession* session = nullptr;
        if (decoder->Open(decoder, &session, movies[(i + t) % 2].c_str(), 1, 0.0) != ORVA_OK) {
          ++failedSessions;
          continue;
        }
        for (int frame = 0; frame < 5; ++frame) {
          if (session->NextVideoFrame(session) != ORVA_OK) ++failedSessions;
          const int32_t sound = session->ReadAudio(session);
          if (sound != ORVA_OK && sound != ORVA_ERR_END_OF_STREAM) ++failedSessions;
        }
        session->Destroy(session);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  loaded.deinit();
  EXPECT_EQ(failedStarts.load(), 0);
  EXPECT_EQ(wrongQuality.load(), 0) << "a quality point read while the platform started or stopped";
  EXPECT_EQ(wrongEstimate.load(), 0);
  EXPECT_EQ(failedSessions.load(), 0);
}

}  // namespace
