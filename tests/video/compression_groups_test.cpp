// Pictures of 640x480 and up compressed in closed groups on several encoders at once: the frames
// come back in the order they went in, each group opens with a key frame, they decode as one
// stream under the sequence's one description, and together they keep the data rate asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "compression_test_support.h"
#include "platform/video/compression_sequence.h"
#include "platform/video/offscreen.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

namespace pf = platform;

constexpr int kGroupLength = 12;
constexpr double kQualityFactor = 0.5;

bool machineHasCoresForGroups() { return std::thread::hardware_concurrency() >= 2; }

// Pictures of the ffmpeg tool's testsrc2 source, read one at a time from its output.
class TestCardPictures {
 public:
  TestCardPictures(int width, int height, int frames, int frameRate) : bytes_(size_t(width) * height * 3) {
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=" + std::to_string(frameRate) + " -frames:v " +
                                std::to_string(frames) + " -f rawvideo -pix_fmt rgb24 -";
    pipe_ = popen(command.c_str(), "r");
  }
  ~TestCardPictures() {
    if (pipe_) pclose(pipe_);
  }
  // The next picture, or an empty one when the tool gives no more.
  const std::vector<uint8_t>& next() {
    if (pipe_ == nullptr || std::fread(bytes_.data(), 1, bytes_.size(), pipe_) != bytes_.size()) bytes_.clear();
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  FILE* pipe_ = nullptr;
};

struct QueuedRun {
  CompressedRun run;
  bool queued = false;
};

std::vector<std::vector<uint8_t>> naturalPictures(int count, int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < count; ++i) pictures.push_back(naturalPictureRgb(i, width, height));
  return pictures;
}

// Compresses count pictures, going round the given ones, as the video pass does for a sequence
// that queues: each picture written into the offscreen and queued, then every frame that comes
// back by the room rule, and at the end every frame left.
using PictureSource = std::function<const std::vector<uint8_t>&(int index)>;

QueuedRun compressQueued(const PictureSource& pictures, int width, int height, int count, int32_t dataRate,
                         int32_t frameDurationMs) {
  QueuedRun out;
  CompressionSetup setup(width, height);
  out.run.maxCompressionSize = setup.maxCompressionSize;
  EXPECT_EQ(setup.begin(), pf::err::noErr);
  if (setup.sequence == nullptr) return out;
  const pf::DataRateParams params{dataRate, 0, frameDurationMs, kGroupLength, 0, 0};
  EXPECT_EQ(pf::setCSequenceDataRateParams(setup.sequence, &params), pf::err::noErr);
  out.queued = pf::compressSequenceQueues(setup.sequence);
  if (!out.queued) return out;
  const auto takeFrames = [&](pf::TakeFrameRule rule) {
    for (;;) {
      int32_t size = -1;
      uint8_t similarity = 77;
      bool taken = false;
      const pf::OSErr result =
          pf::compressSequenceTakeFrame(setup.sequence, rule, setup.frameData.data(), &size, &similarity, &taken);
      EXPECT_EQ(result, pf::err::noErr);
      if (!taken || result != pf::err::noErr) return;
      EXPECT_GT(size, 0);
      EXPECT_LE(size, out.run.maxCompressionSize);
      const auto bytes = std::span(setup.frameData).first(size_t(std::clamp(size, 0, out.run.maxCompressionSize)));
      out.run.frames.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), similarity});
    }
  };
  uint8_t* base = pf::pixBaseAddr(setup.pixMap);
  for (int index = 0; index < count; ++index) {
    const std::vector<uint8_t>& picture = pictures(index);
    EXPECT_EQ(picture.size(), size_t(width) * height * 3) << "frame " << index;
    if (picture.size() != size_t(width) * height * 3) break;
    for (int y = 0; y < height; ++y)
      std::copy_n(&picture[size_t(y) * width * 3], size_t(width) * 3, base + ptrdiff_t(y) * setup.pixMap->rowBytes);
    const pf::OSErr queued = pf::compressSequenceQueueFrame(setup.sequence, setup.pixMap, &setup.bounds);
    EXPECT_EQ(queued, pf::err::noErr) << "frame " << index;
    if (queued != pf::err::noErr) break;
    takeFrames(pf::TakeFrameRule::room);
  }
  takeFrames(pf::TakeFrameRule::all);
  out.run.description = setup.descriptionBytes();
  return out;
}

TEST(CompressionGroups, SmallPicturesStayOnOneEncoderAndLargeOnesQueue) {
  if (!machineHasCoresForGroups()) GTEST_SKIP() << "one processor: every picture is compressed on one encoder";
  const struct {
    int width, height;
    bool queues;
  } rows[] = {{320, 240, false}, {624, 480, false}, {640, 480, true}, {1920, 1080, true}};
  for (const auto& row : rows) {
    CompressionSetup setup(row.width, row.height);
    ASSERT_EQ(setup.begin(), pf::err::noErr);
    const pf::DataRateParams params{dataRateFor(row.width, row.height, kQualityFactor, 25), 0, 40, kGroupLength, 0, 0};
    ASSERT_EQ(pf::setCSequenceDataRateParams(setup.sequence, &params), pf::err::noErr);
    EXPECT_EQ(pf::compressSequenceQueues(setup.sequence), row.queues) << row.width << "x" << row.height;
  }
}

TEST(CompressionGroups, FramesComeBackInOrderAndDecodeAsOneStream) {
  if (!machineHasCoresForGroups()) GTEST_SKIP() << "one processor: every picture is compressed on one encoder";
  const struct {
    int width, height, frames;
  } rows[] = {{640, 480, 4 * kGroupLength + 5}, {1280, 720, 2 * kGroupLength + 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
    const auto pictures = naturalPictures(row.frames, row.width, row.height);
    const auto picture = [&](int index) -> const std::vector<uint8_t>& { return pictures[size_t(index)]; };
    const QueuedRun queued = compressQueued(picture, row.width, row.height, row.frames,
                                            dataRateFor(row.width, row.height, kQualityFactor, 25), 40);
    ASSERT_TRUE(queued.queued);
    const CompressedRun& run = queued.run;
    ASSERT_EQ(run.frames.size(), size_t(row.frames));
    // Another encoder's group can follow only a key frame; inside a group the encoder may make
    // more (at a cut, or where grain makes intra blocks cheaper).
    for (size_t i = 0; i < run.frames.size(); ++i) {
      const bool key = run.frames[i].similarity == 0;
      if (i % kGroupLength == 0) {
        EXPECT_TRUE(key) << "frame " << i;
      }
      EXPECT_EQ(isIntraVop(run.frames[i].bytes), std::optional<bool>(key)) << "frame " << i;
    }
    const auto description = readStoredMpeg4Description(run.description);
    ASSERT_TRUE(description.has_value());
    const auto decoded = decodeFrames(description->decoderSpecificInfo, run.frames, row.width, row.height);
    ASSERT_EQ(decoded.size(), run.frames.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      ASSERT_FALSE(decoded[i].empty()) << "frame " << i;
      // Each frame is its own picture, not that of the same place in the next or previous group.
      const size_t other = i + kGroupLength < decoded.size() ? i + kGroupLength : i - kGroupLength;
      const double own = psnr(pictures[i], decoded[i]);
      EXPECT_GE(own, 30.0) << "frame " << i;
      EXPECT_GT(own, psnr(pictures[other], decoded[i]) + 1.0) << "frame " << i;
    }
  }
}

TEST(CompressionGroups, ThirtySecondsKeepTheDataRateWithinFivePercent) {
  if (!machineHasCoresForGroups()) GTEST_SKIP() << "one processor: every picture is compressed on one encoder";
  constexpr int kWidth = 640, kHeight = 480, kFrameRate = 25, kSeconds = 30;
  // The curve's factor at video quality 0.5.
  const int32_t dataRate = dataRateFor(kWidth, kHeight, 0.2, kFrameRate);
  TestCardPictures card(kWidth, kHeight, kSeconds * kFrameRate, kFrameRate);
  const QueuedRun queued = compressQueued([&](int) -> const std::vector<uint8_t>& { return card.next(); }, kWidth,
                                          kHeight, kSeconds* kFrameRate, dataRate, 1000 / kFrameRate);
  ASSERT_TRUE(queued.queued);
  ASSERT_EQ(queued.run.frames.size(), size_t(kSeconds * kFrameRate));
  double bytes = 0;
  for (const auto& frame : queued.run.frames) bytes += double(frame.bytes.size());
  EXPECT_NEAR(bytes / kSeconds / dataRate, 1.0, 0.05) << "achieved " << bytes / kSeconds << " bytes/s for " << dataRate;
}

}  // namespace
}  // namespace orva::test::video
