// The picture-compression operations as the encoder session drives them: pictures compressed to
// "mp4v" come back from libavcodec's own decoder (and from ffmpeg, out of a movie file) close to
// what went in, with their colours, key frames where the similarity says, at the data rate asked
// for, under a description that independent readers and ours read alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "compression_test_support.h"
#include "ffprobe.h"
#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"
#include "platform/video/compression_sequence.h"
#include "test_paths.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

namespace pf = platform;

constexpr double kQualityFactor = 0.5;
constexpr double kFrameRate = 25;
constexpr int32_t kFrameDurationMs = 40;

struct PictureSize {
  int width;
  int height;
};

std::vector<uint8_t> swappedRedBlue(std::vector<uint8_t> picture) {
  for (size_t i = 0; i + 2 < picture.size(); i += 3) std::swap(picture[i], picture[i + 2]);
  return picture;
}

double lowestPsnr(const CompressedRun& run, const std::vector<std::vector<uint8_t>>& decoded, int width, int height) {
  double lowest = INFINITY;
  for (size_t i = 0; i < run.frames.size(); ++i)
    lowest = std::min(lowest, psnr(naturalPictureRgb(int(i), width, height), decoded[i]));
  return lowest;
}

TEST(CompressionSequence, PicturesComeBackFromTheDecoder) {
  struct Case {
    PictureSize size;
    double qualityFactor;
  };
  // Odd and even sizes, from one macroblock to high definition. One macroblock at quality 0.5
  // gets 16 bytes a frame, about half of which the frame's headers take: over 80 frames of
  // moving pictures it fell to 27 dB, so it is held to the rate of quality 1.
  const Case cases[] = {
      {{16, 16}, 1.0}, {{33, 17}, kQualityFactor}, {{320, 240}, kQualityFactor}, {{1280, 720}, kQualityFactor}};
  constexpr int kFrames = 30;
  for (const auto& [size, qualityFactor] : cases) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const int32_t dataRate = dataRateFor(size.width, size.height, qualityFactor, kFrameRate);
    const CompressedRun run = compressPictures(size.width, size.height, kFrames, dataRate, kFrameDurationMs);
    ASSERT_EQ(run.frames.size(), size_t(kFrames));
    // The frames decode with the configuration of the description as begin handed it out.
    const auto description = readStoredMpeg4Description(run.descriptionAtBegin);
    ASSERT_TRUE(description);
    const auto decoded = decodeFrames(description->decoderSpecificInfo, run.frames, size.width, size.height);
    EXPECT_GE(lowestPsnr(run, decoded, size.width, size.height), 30.0);
  }
}

TEST(CompressionSequence, KeyFramesFirstAndAtLeastEveryTwelveWithSimilarityZero) {
  const CompressedRun run =
      compressPictures(320, 240, 60, dataRateFor(320, 240, kQualityFactor, kFrameRate), kFrameDurationMs);
  ASSERT_EQ(run.frames.size(), 60u);
  EXPECT_EQ(run.frames[0].similarity, 0);
  int sinceKeyFrame = 0;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const auto intra = isIntraVop(run.frames[i].bytes);
    ASSERT_TRUE(intra) << "frame " << i;
    EXPECT_EQ(run.frames[i].similarity == 0, *intra) << "frame " << i;
    sinceKeyFrame = *intra ? 0 : sinceKeyFrame + 1;
    EXPECT_LT(sinceKeyFrame, 12) << "frame " << i;
  }
  // Not every frame a key frame: the others are compressed against the one before.
  EXPECT_GT(std::count_if(run.frames.begin(), run.frames.end(), [](const auto& f) { return f.similarity != 0; }), 40);
}

// A picture of three upright bands, red, green and blue: each band comes back in its own channel.
std::vector<uint8_t> bandsPictureRgb(int /*index*/, int width, int height) {
  std::vector<uint8_t> picture(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture[(size_t(y) * width + x) * 3 + size_t(x * 3 / width)] = 220;
  return picture;
}

TEST(CompressionSequence, ColoursKeepTheirChannels) {
  constexpr int kWidth = 96;
  constexpr int kHeight = 32;
  const CompressedRun run = compressPictures(kWidth, kHeight, 3, 0, 0, bandsPictureRgb);
  ASSERT_EQ(run.frames.size(), 3u);
  const auto description = readStoredMpeg4Description(run.description);
  ASSERT_TRUE(description);
  const auto decoded = decodeFrames(description->decoderSpecificInfo, run.frames, kWidth, kHeight);
  for (const auto& picture : decoded) {
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
    for (int band = 0; band < 3; ++band) {
      // The middle of the band, away from the edges that chroma subsampling blurs.
      const int x = band * kWidth / 3 + kWidth / 6;
      const uint8_t* pixel = &picture[(size_t(kHeight / 2) * kWidth + x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        if (channel == band)
          EXPECT_GT(pixel[channel], 190) << "band " << band << " channel " << channel;
        else
          EXPECT_LT(pixel[channel], 35) << "band " << band << " channel " << channel;
      }
    }
  }
}

TEST(CompressionSequence, AverageRateWithinFifteenPercentOfTheTarget) {
  struct Case {
    PictureSize size;
    double frameRate;
  };
  const Case cases[] = {{{320, 240}, 25}, {{640, 480}, 29.97}};
  constexpr int kFrames = 250;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " at " << c.frameRate);
    const int32_t dataRate = dataRateFor(c.size.width, c.size.height, kQualityFactor, c.frameRate);
    const int32_t frameDurationMs = int32_t(1000 / c.frameRate);
    const CompressedRun run = compressPictures(c.size.width, c.size.height, kFrames, dataRate, frameDurationMs);
    ASSERT_EQ(run.frames.size(), size_t(kFrames));
    double bytes = 0;
    for (const auto& frame : run.frames) bytes += double(frame.bytes.size());
    const double achieved = bytes / (kFrames / c.frameRate);
    EXPECT_NEAR(achieved / dataRate, 1.0, 0.15) << "achieved " << achieved << " bytes/s for " << dataRate;
  }
}

// A data rate set after frames were compressed takes effect at the next frame, which starts
// afresh with a key frame under the same stream configuration.
TEST(CompressionSequence, DataRateChangedMidwayGoesOnDecoding) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  CompressionSetup setup(kWidth, kHeight);
  ASSERT_EQ(setup.begin(), pf::err::noErr);
  std::vector<CompressedFrame> frames;
  for (int index = 0; index < 10; ++index) {
    if (index == 5) {
      const pf::DataRateParams params{dataRateFor(kWidth, kHeight, kQualityFactor, kFrameRate), 0, 40, 12, 0, 0};
      ASSERT_EQ(pf::setCSequenceDataRateParams(setup.sequence, &params), pf::err::noErr);
    }
    int32_t size = 0;
    uint8_t similarity = 0;
    ASSERT_EQ(setup.compress(naturalPictureRgb(index, kWidth, kHeight), size, similarity), pf::err::noErr);
    frames.push_back({std::vector<uint8_t>(setup.frameData.begin(), setup.frameData.begin() + size), similarity});
  }
  EXPECT_EQ(frames[0].similarity, 0);
  EXPECT_NE(frames[4].similarity, 0);
  EXPECT_EQ(frames[5].similarity, 0);
  const auto stored = readStoredMpeg4Description(setup.descriptionBytes());
  ASSERT_TRUE(stored);
  const auto decoded = decodeFrames(stored->decoderSpecificInfo, frames, kWidth, kHeight);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_GE(psnr(naturalPictureRgb(int(i), kWidth, kHeight), decoded[i]), 30.0) << "frame " << i;
}

TEST(CompressionSequence, DescriptionAsAMovieStoresIt) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  const int32_t dataRate = dataRateFor(kWidth, kHeight, kQualityFactor, kFrameRate);
  const CompressedRun run = compressPictures(kWidth, kHeight, 25, dataRate, kFrameDurationMs);
  ASSERT_EQ(run.frames.size(), 25u);

  const auto stored = readStoredMpeg4Description(run.description);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, run.description.size());
  EXPECT_EQ(stored->format, pf::fourCC("mp4v"));
  EXPECT_EQ(stored->dataReferenceIndex, 1);
  EXPECT_EQ(stored->temporalQuality, 512);
  EXPECT_EQ(stored->spatialQuality, 1023);
  EXPECT_EQ(stored->width, kWidth);
  EXPECT_EQ(stored->height, kHeight);
  EXPECT_EQ(stored->horizontalResolution, 0x00480000u);
  EXPECT_EQ(stored->frameCount, 1);
  EXPECT_FALSE(stored->compressorName.empty());
  EXPECT_EQ(stored->depth, 24);
  EXPECT_EQ(stored->colorTableId, -1);
  EXPECT_EQ(stored->objectType, 0x20);
  EXPECT_EQ(stored->streamType, 4);
  EXPECT_EQ(stored->slPredefined, 2);
  EXPECT_EQ(stored->averageBitRate, uint32_t(dataRate) * 8);
  EXPECT_GE(stored->maxBitRate, stored->averageBitRate);
  EXPECT_GT(stored->bufferSize, 0u);
  // The VOL headers: a visual object sequence start code first.
  ASSERT_GE(stored->decoderSpecificInfo.size(), 4u);
  EXPECT_EQ(stored->decoderSpecificInfo[3], 0xB0);

  // Setting the data rate changed the rates of the 'esds' and the level the VOS header claims
  // only: 300 macroblocks fit Simple Profile level 2; 7500 a second need level 3, and more than
  // 384 kbit/s level 4a.
  const auto atBegin = readStoredMpeg4Description(run.descriptionAtBegin);
  ASSERT_TRUE(atBegin);
  EXPECT_EQ(run.descriptionAtBegin.size(), run.description.size());
  ASSERT_EQ(atBegin->decoderSpecificInfo.size(), stored->decoderSpecificInfo.size());
  EXPECT_EQ(atBegin->decoderSpecificInfo[4], 2);
  EXPECT_EQ(stored->decoderSpecificInfo[4], dataRate * 8 > 384000 ? 4 : 3);
  auto levelsAlike = atBegin->decoderSpecificInfo;
  levelsAlike[4] = stored->decoderSpecificInfo[4];
  EXPECT_EQ(levelsAlike, stored->decoderSpecificInfo);
  EXPECT_EQ(atBegin->averageBitRate, 0u);
  EXPECT_EQ(run.paramsAtBegin.dataRate, 0);
  EXPECT_EQ(run.paramsAtBegin.keyFrameRate, 12);

  // Our own reader finds the same fields and the decoder configuration.
  pf::formats::VideoDescription ours;
  ASSERT_EQ(pf::formats::readVideoDescription(run.description, ours), pf::formats::Result::ok);
  EXPECT_EQ(ours.format, pf::fourCC("mp4v"));
  EXPECT_EQ(ours.width, kWidth);
  EXPECT_EQ(ours.height, kHeight);
  EXPECT_EQ(ours.depth, 24);
  EXPECT_EQ(ours.colorTableId, -1);
  const pf::formats::VideoCodec* codec = pf::formats::findVideoCodec(pf::fourCC("mp4v"));
  ASSERT_NE(codec, nullptr);
  AVCodecID codecId = AV_CODEC_ID_NONE;
  const auto configuration = pf::formats::decoderConfiguration(run.description, ours, *codec, codecId);
  EXPECT_EQ(codecId, AV_CODEC_ID_MPEG4);
  EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), stored->decoderSpecificInfo.begin(),
                         stored->decoderSpecificInfo.end()));

  // ffprobe and ffmpeg read the description and the frames out of a movie file.
  const std::string path = scratchDirectory("DescriptionAsAMovieStoresIt") + "/compressed.mov";
  writeCompressedMovie(path, run, kWidth, kHeight);
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].text("codec_name"), "mpeg4");
  EXPECT_EQ(streams[0].integer("width"), kWidth);
  EXPECT_EQ(streams[0].integer("height"), kHeight);
  const auto packets = probePackets(path, 0);
  ASSERT_EQ(packets.size(), run.frames.size());
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].text("flags").starts_with("K"), run.frames[i].similarity == 0) << "frame " << i;
  const auto pictures = ffmpegPictures(path, 0, kWidth, kHeight);
  ASSERT_EQ(pictures.size(), run.frames.size());
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_GE(psnr(swappedRedBlue(naturalPictureRgb(int(i), kWidth, kHeight)), pictures[i]), 30.0) << "frame " << i;
}

}  // namespace
}  // namespace orva::test::video
