// Movies written through the encoder type with video only, read back by ffprobe, by ffmpeg's
// decoder and by our own decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "decoder_session.h"
#include "encoder_run.h"
#include "ffprobe.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using VideoTrackTest = CoreEncoderTest;

// Writes movies from generated frames and checks them with three independent readers: ffprobe for
// stream fields and packets, ffmpeg for pixels, and the project's own decoder for picture count
// and content. A table row pairs the input format with the time scale and frame duration expected
// in the file. The later tests cover the session's contract: the file comes into being at Create,
// sources are set before Run, a session runs once, and Destroy follows whether or not Run was
// called. A movie becomes readable only when a run finishes; cancelled or unrun sessions leave a
// file without one.
struct Written {
  int32_t width, height;
  double frameRate;
  double quality;
  int64_t frames;
  int32_t timeScale, frameDuration;
};

// The picture of one colour, each channel the frame's average: a frame coded worse than this has
// lost the picture.
std::vector<uint8_t> flatOf(const std::vector<uint8_t>& frame) {
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < frame.size(); ++i) sum[i % 3] += frame[i];
  std::vector<uint8_t> flat(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) flat[i] = uint8_t(std::lround(sum[i % 3] / double(frame.size() / 3)));
  return flat;
}

// Frame i of the decoded rgb24 bytes of a movie.
std::vector<uint8_t> frameOf(const std::vector<uint8_t>& decoded, int32_t width, int32_t height, int64_t index) {
  // Rows are taken as tightly packed, three bytes a pixel with no padding: a 33x17 frame is 99 *
  // 17 = 1683 bytes, and frame 2 starts at byte 3366.
  const size_t size = size_t(width) * 3 * size_t(height);
  // Output too short to hold the whole frame gives an empty vector instead of reading past the
  // end.
  if (decoded.size() < size * size_t(index + 1)) return {};
  return std::vector<uint8_t>(decoded.begin() + std::ptrdiff_t(size * size_t(index)),
                              decoded.begin() + std::ptrdiff_t(size * size_t(index + 1)));
}

TEST_F(VideoTrackTest, WrittenMoviesReadBackWithTheirSizeFramesTimingAndKeyFrames) {
  const Written rows[] = {
      {16, 16, 25, 0.5, 30, 600, 24},          {33, 17, 25, 1.0, 26, 600, 24},
      {320, 240, 25, 0.5, 40, 600, 24},        {321, 241, 29.97, 0.5, 37, 60000, 2002},
      {320, 240, 29.97, 0.0, 30, 60000, 2002}, {1920, 1080, 25, 0.5, 14, 600, 24},
  };
  for (const Written& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + std::to_string(row.frameRate) +
                 ", quality " + std::to_string(row.quality));
    const std::string path = dir + "/out_" + std::to_string(row.width) + "x" + std::to_string(row.height) + "_" +
                             std::to_string(int(row.frameRate * 100)) + "_" + std::to_string(int(row.quality * 10)) +
                             ".mov";
    EncodeInput input;
    input.format = encodeFormat(row.width, row.height, row.frameRate, row.quality);
    input.frames = row.frames;
    const EncodeOutcome outcome = encodeMovie(encoder, path, input);
    ASSERT_EQ(outcome.createResult, ORVA_OK);
    ASSERT_EQ(outcome.runResult, ORVA_OK);
    EXPECT_EQ(outcome.framesGiven, row.frames);
    EXPECT_EQ(outcome.stride, (row.width * 3 + 3) / 4 * 4);

    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    const ProbeFields& video = streams[0];
    EXPECT_EQ(video.text("codec_name"), "mpeg4");
    EXPECT_EQ(video.text("codec_tag_string"), "mp4v");
    EXPECT_EQ(video.integer("width"), row.width);
    EXPECT_EQ(video.integer("height"), row.height);
    EXPECT_EQ(video.integer("nb_frames"), row.frames);
    EXPECT_EQ(video.text("time_base"), "1/" + std::to_string(row.timeScale));
    EXPECT_EQ(video.integer("has_b_frames"), 0);
    EXPECT_NEAR(video.number("duration"), double(row.frames * row.frameDuration) / row.timeScale, 1e-6);

    const auto packets = probePackets(path, "v:0");
    ASSERT_EQ(int64_t(packets.size()), row.frames);
    int64_t sinceKey = 0;
    double lastPts = -1;
    for (size_t i = 0; i < packets.size(); ++i) {
      const bool key = packets[i].text("flags").find('K') != std::string::npos;
      if (i == 0) {
        EXPECT_TRUE(key);
      }
      sinceKey = key ? 0 : sinceKey + 1;
      EXPECT_LT(sinceKey, 12) << "packet " << i;
      // Not closer either: a key frame every 12 frames. The 1080p grain at a low rate makes
      // libavcodec start groups early on its own (its scene-change decision), which the rule allows.
      if (row.width < 1920) {
        EXPECT_EQ(key, i % 12 == 0) << "packet " << i;
      }
      EXPECT_EQ(packets[i].integer("duration"), row.frameDuration);
      EXPECT_GT(packets[i].number("pts_time"), lastPts);
      lastPts = packets[i].number("pts_time");
    }

    const auto decoded = ffmpegDecode(path, "-f rawvideo -pix_fmt rgb24");
    ASSERT_EQ(decoded.size(), size_t(row.width) * 3 * size_t(row.height) * size_t(row.frames));
    // Every frame carries more than its average colour: at least 2 dB above the picture of one
    // colour (a frame of one block gets six bytes, and that is about what it carries). From quality
    // 0.5 and 32 pixels across, the data rate gives recognisable pictures: 20 dB, and 30 dB from 64
    // pixels across.
    const double floor = row.quality < 0.5 || row.width < 32 ? 0 : row.width >= 64 ? 30.0 : 20.0;
    for (const auto& [index, painted] :
         {std::pair{int64_t(0), &outcome.firstFrame}, std::pair{row.frames / 2, &outcome.middleFrame}}) {
      SCOPED_TRACE("frame " + std::to_string(index));
      const double quality = psnr(frameOf(decoded, row.width, row.height, index), *painted);
      EXPECT_GE(quality, floor);
      EXPECT_GE(quality, psnr(flatOf(*painted), *painted) + 2.0);
    }

    // Our own decoder: the same number of pictures, the first one as ffmpeg decodes it.
    Session ours(decoder, path);
    ASSERT_EQ(ours.openResult, ORVA_OK);
    int64_t pictures = 0;
    std::vector<uint8_t> firstPicture;
    while (ours.s->NextVideoFrame(ours.s) == ORVA_OK) {
      if (pictures++ == 0) {
        const uint8_t* pixels = nullptr;
        int32_t stride = 0;
        ours.s->GetVideoFrame(ours.s, &pixels, &stride);
        firstPicture.assign(pixels, pixels + size_t(stride) * size_t(row.height));
      }
    }
    EXPECT_EQ(pictures, row.frames);
    EXPECT_GE(psnr(firstPicture, outcome.firstFrame), floor);
  }
}

TEST_F(VideoTrackTest, BitRateFollowsTheQualityCurveAndTheSizeStaysWithinTheEstimate) {
  struct Row {
    int32_t width, height;
    double quality;
  };
  for (const Row& row : {Row{320, 240, 0.5}, Row{640, 480, 1.0}}) {
    SCOPED_TRACE(row.width);
    const std::string path = dir + "/rate_" + std::to_string(row.width) + ".mov";
    EncodeInput input;
    input.format = encodeFormat(row.width, row.height, 25, row.quality);
    input.frames = 250;
    const EncodeOutcome outcome = encodeMovie(encoder, path, input);
    ASSERT_EQ(outcome.runResult, ORVA_OK);
    const double seconds = 10.0;
    const double factor = row.quality == 0.5 ? 0.2 : 0.5;
    const double target = double((row.width + 15) / 16 * ((row.height + 15) / 16) * 256) * factor * 25;
    const auto packets = probePackets(path, "v:0");
    double bytes = 0;
    for (const auto& packet : packets) bytes += packet.number("size");
    const double achieved = bytes * 8 / seconds;
    EXPECT_NEAR(achieved / target, 1.0, 0.15) << "achieved " << achieved << " bits/s, target " << target;
    int64_t estimate = 0, second = 0;
    ASSERT_EQ(encoder->EstimateSize(encoder, &estimate, &input.format, seconds, 0, &second), ORVA_OK);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_LE(double(info.st_size), double(second)) << "file " << info.st_size << ", estimate " << estimate;
    RecordProperty("size_to_estimate_" + std::to_string(row.width),
                   std::to_string(double(info.st_size) / double(estimate)));
    RecordProperty("bitrate_to_target_" + std::to_string(row.width), std::to_string(achieved / target));
  }
}

// The bits per second of a written movie's video packets over its length.
double videoBitRateOf(const std::string& path, double seconds) {
  double bytes = 0;
  for (const auto& packet : probePackets(path, "v:0")) bytes += packet.number("size");
  return bytes * 8 / seconds;
}

// Soft gradients that drift under a faint grain: at 320x240 and quantizer 2 they take less than
// the rate of quality 0.9.
void paintSmoothScene(int64_t index, uint8_t* frame, int32_t stride, int32_t width, int32_t height) {
  const double t = double(index);
  uint32_t noise = uint32_t(index) * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = frame + size_t(y) * size_t(stride);
    for (int32_t x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      noise = noise * 1664525u + 1013904223u;
      const double grain = double(noise >> 29);  // 0 to 7
      row[x * 3] = uint8_t(110 + 90 * std::sin(6.0 * u + t * 0.05) + grain);
      row[x * 3 + 1] = uint8_t(100 + 80 * std::cos(5.0 * v - t * 0.04) + grain);
      row[x * 3 + 2] = uint8_t(120 + 60 * std::sin(4.0 * (u + v) + t * 0.03) + grain);
    }
  }
}

// Where the quantizer of 2 leaves simple pictures below the rate of quality 0.9, the top of the
// curve still buys more: the rate control may go down to the finest quantizer.
TEST_F(VideoTrackTest, TheTopOfTheCurveSpendsMoreOnSimplePicturesThanTheStepBelow) {
  double rates[2] = {0, 0};
  const double qualities[2] = {0.9, 1.0};
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir + "/simple_" + std::to_string(i) + ".mov";
    EncodeInput input;
    input.format = encodeFormat(320, 240, 25, qualities[i]);
    input.frames = 50;
    input.painter = paintSmoothScene;
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    rates[i] = videoBitRateOf(path, 2.0);
  }
  EXPECT_GT(rates[1], rates[0] * 1.1) << "quality 0.9: " << rates[0] << " bits/s, 1.0: " << rates[1];
}

TEST_F(VideoTrackTest, CallbacksGetTheirUserValuesOneBufferAndRisingProgress) {
  EncodeInput input;
  input.format = encodeFormat(321, 241, 25, 0.5);
  input.frames = 50;
  const EncodeOutcome outcome = encodeMovie(encoder, dir + "/callbacks.mov", input);
  ASSERT_EQ(outcome.runResult, ORVA_OK);
  EXPECT_TRUE(outcome.userValuesRight);
  EXPECT_TRUE(outcome.bufferSteady);
  // 321 * 3 = 963 bytes, rounded up to a multiple of four.
  EXPECT_EQ(outcome.stride, 964);
  EXPECT_EQ(outcome.frameSourceCalls, 51);  // once more than frames: the call that ends the video
  ASSERT_EQ(outcome.progress.size(), 50u);
  for (size_t i = 1; i < outcome.progress.size(); ++i) EXPECT_GT(outcome.progress[i], outcome.progress[i - 1]);
  // Video accounts for 0.95 of the progress even when there is no sound, so the last of the 50
  // calls reports 0.95 and each frame adds 0.95 / 50 = 0.019.
  EXPECT_NEAR(outcome.progress.back(), 0.95, 1e-9);
  EXPECT_NEAR(outcome.progress.front(), 0.95 / 50, 1e-9);
  // The running estimate starts from the estimate's rate and ends at what was written.
  EXPECT_GT(outcome.runningSizes.front(), 0);
}

TEST_F(VideoTrackTest, CancelAtTheFirstFrameLeavesOneFrameCountedAndNoMovie) {
  const std::string path = dir + "/cancelled.mov";
  EncodeInput input;
  input.format = encodeFormat(64, 48, 25, 0.5);
  input.frames = 20;
  // The first progress call comes after the first frame has been taken, which is why one frame is
  // counted and the source is not asked for another.
  input.cancelAtProgressCall = 1;
  const EncodeOutcome outcome = encodeMovie(encoder, path, input);
  EXPECT_EQ(outcome.runResult, ORVA_ERR_CANCELLED);
  EXPECT_EQ(outcome.framesGiven, 1);
  ASSERT_EQ(outcome.progress.size(), 1u);
  // The file itself is there because Create made it; cancelling does not remove it.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(probeStreams(path).empty());  // no movie atom: nothing a reader can open
  Session ours(decoder, path);
  EXPECT_NE(ours.openResult, ORVA_OK);
}

// From 640x480 up the frames are compressed on several encoders while the host draws the next
// ones: a cancel at the first progress call still ends the run with that one frame counted, the
// encoders still busy with the frames drawn after it stop when the session goes, and no movie is
// written.
TEST_F(VideoTrackTest, CancelWhileEncodersWorkAheadCountsOneFrameAndWritesNoMovie) {
  const std::string path = dir + "/cancelled_ahead.mov";
  EncodeInput input;
  input.format = encodeFormat(640, 480, 25, 0.5);
  input.frames = 60;
  input.cancelAtProgressCall = 1;
  const EncodeOutcome outcome = encodeMovie(encoder, path, input);
  EXPECT_EQ(outcome.runResult, ORVA_ERR_CANCELLED);
  EXPECT_GE(outcome.framesGiven, 1);
  ASSERT_EQ(outcome.progress.size(), 1u);
  EXPECT_NEAR(outcome.progress.front(), 0.95 / 60, 1e-9);  // one frame counted
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(probeStreams(path).empty());
}

TEST_F(VideoTrackTest, DestroyWithoutRunLeavesAFileWithoutMovie) {
  const std::string path = dir + "/unrun.mov";
  const ORVA_EncodeFormat format = encodeFormat(64, 48, 25, 0.5);
  ORVA_EncoderSession* session = nullptr;
  const std::u16string wide = utf16(path);
  ASSERT_EQ(encoder->Create(encoder, &session, wide.c_str(), &format), ORVA_OK);
  ORVA_VideoFormat video{};
  session->GetVideoFormat(session, &video);
  EXPECT_EQ(video.width, 64);
  EXPECT_EQ(video.frameRate, 25.0);
  // Filled with ones beforehand, so the zeros checked below must have been written by
  // GetAudioFormat for a session without sound.
  ORVA_AudioFormat audio{1, 1, 1};
  session->GetAudioFormat(session, &audio);
  EXPECT_EQ(audio.sampleRate, 0);
  EXPECT_EQ(audio.channels, 0);
  EXPECT_EQ(audio.bitsPerSample, 0);
  session->Destroy(session);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(probeStreams(path).empty());
}

TEST_F(VideoTrackTest, CreateReplacesAnExistingFileAtOnce) {
  // A megabyte of old content makes the replacement visible in the file's size.
  const std::string path = writeFileBytes(dir, "old.mov", std::vector<uint8_t>(1 << 20, 0x5A));
  const ORVA_EncodeFormat format = encodeFormat(64, 48, 29.97, 0.5);
  ORVA_EncoderSession* session = nullptr;
  const std::u16string wide = utf16(path);
  ASSERT_EQ(encoder->Create(encoder, &session, wide.c_str(), &format), ORVA_OK);
  // Checked before any Run, so the old bytes must already have been dropped by Create.
  EXPECT_LT(std::filesystem::file_size(path), 1000u);
  ORVA_VideoFormat video{};
  session->GetVideoFormat(session, &video);
  // The media's scale for this rate is 60000 with frames of 2002, or about 29.97003, so an exact
  // match shows that the session keeps the host's number.
  EXPECT_EQ(video.frameRate, 29.97);  // as given, not as the time scale rounds it
  session->Destroy(session);
}

TEST_F(VideoTrackTest, RefusedFormatsCreateNothingAndLeaveAnExistingFileAlone) {
  struct Row {
    const char* what;
    ORVA_EncodeFormat format;
    int32_t expected;
  };
  auto with = [](auto change) {
    ORVA_EncodeFormat format = encodeFormat(64, 48, 25, 0.5, 44100, 2);
    change(format);
    return format;
  };
  const Row rows[] = {
      {"aspect", with([](auto& f) { f.video.pixelAspect = 0.9999999; }), ORVA_ERR_BAD_PARAMETER},
      {"pixel format", with([](auto& f) { f.pixelFormat = 0; }), ORVA_ERR_BAD_PARAMETER},
      {"8-bit sound", with([](auto& f) { f.audio.bitsPerSample = 8; }), ORVA_ERR_BAD_PARAMETER},
      {"nothing enabled", with([](auto& f) { f.videoEnabled = f.audioEnabled = 0; }), ORVA_ERR_BAD_PARAMETER},
      {"rate 0", with([](auto& f) { f.video.frameRate = 0; }), ORVA_ERR_BAD_PARAMETER},
      {"rate NaN", with([](auto& f) { f.video.frameRate = std::nan(""); }), ORVA_ERR_BAD_PARAMETER},
      {"rate too high", with([](auto& f) { f.video.frameRate = 7777777.3; }), ORVA_ERR_BAD_PARAMETER},
      {"width 0", with([](auto& f) { f.video.width = 0; }), ORVA_ERR_BAD_PARAMETER},
      {"height 40000", with([](auto& f) { f.video.height = 40000; }), ORVA_ERR_BAD_PARAMETER},
      {"no channels", with([](auto& f) { f.audio.channels = 0; }), ORVA_ERR_BAD_PARAMETER},
      {"rate above 10 MHz", with([](auto& f) { f.audio.sampleRate = 10000001; }), ORVA_ERR_BAD_PARAMETER},
  };
  const std::vector<uint8_t> old(4096, 0x33);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string existing = writeFileBytes(dir, "existing.mov", old);
    const std::string fresh = dir + "/fresh.mov";
    ORVA_EncoderSession* session = nullptr;
    EXPECT_EQ(encoder->Create(encoder, &session, utf16(existing).c_str(), &row.format), row.expected);
    EXPECT_EQ(readFileBytes(existing), old);
    EXPECT_EQ(encoder->Create(encoder, &session, utf16(fresh).c_str(), &row.format), row.expected);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(session, nullptr);
  }
  // A folder that does not exist.
  ORVA_EncoderSession* session = nullptr;
  const ORVA_EncodeFormat format = encodeFormat(64, 48, 25, 0.5);
  EXPECT_EQ(encoder->Create(encoder, &session, utf16(dir + "/no/such/folder.mov").c_str(), &format),
            ORVA_ERR_CREATE_FILE);
}

TEST_F(VideoTrackTest, RunWithoutItsSourceOrTwiceTouchesNothing) {
  const std::string path = dir + "/twice.mov";
  const ORVA_EncodeFormat format = encodeFormat(64, 48, 25, 0.5);
  ORVA_EncoderSession* session = nullptr;
  ASSERT_EQ(encoder->Create(encoder, &session, utf16(path).c_str(), &format), ORVA_OK);
  // A Run refused for want of a source does not use up the session: the same session runs once the
  // source is set.
  EXPECT_EQ(session->Run(session), ORVA_ERR_FAILED);  // no frame source
  // A non-zero result ends the video, so this source ends it at the very first call without
  // painting anything.
  const auto noFrames = [](void*, ORVA_EncoderSession*, uint8_t*, int32_t) -> int32_t { return 1; };
  session->SetFrameSource(session, noFrames, nullptr);
  EXPECT_EQ(session->Run(session), ORVA_OK);  // no frame at all, and the movie finished
  // The first complete run is the only one a session gives, and the checks after Destroy show that
  // the refused second one left the finished file readable.
  EXPECT_EQ(session->Run(session), ORVA_ERR_FAILED);
  session->Destroy(session);
  // A track without a sample has no description to store: the movie holds no track, and opens.
  EXPECT_FALSE(probeFormat(path).text("format_name").empty());
  EXPECT_TRUE(probeStreams(path).empty());
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream claims the Simple Profile level its picture size and rate need (ISO/IEC 14496-2
// Annex N: macroblocks per picture and per second, bit rate), the largest past them, and names no
// encoder anywhere in the file.
TEST_F(VideoTrackTest, StreamsClaimTheLevelTheyNeedAndNameNoEncoder) {
  struct Row {
    int32_t width, height;
    double frameRate;
    int level;
  };
  const Row rows[] = {
      {640, 480, 29.97, 4},                       // 1200 macroblocks, 35964 a second: level 4a
      {640, 480, 33, 5},                          // 39600 a second: past level 4a's 36000, within level 5
      {720, 576, 25, 5},                          // 1620 macroblocks, 40500 a second
      {1280, 720, 25, 6},   {1920, 1080, 25, 6},  // past level 6: the largest
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + std::to_string(row.frameRate));
    const std::string path = dir + "/level.mov";
    EncodeInput input;
    input.format = encodeFormat(row.width, row.height, row.frameRate, 0.0);
    input.frames = 3;
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].text("profile"), "Simple Profile");
    EXPECT_EQ(streams[0].integer("level"), row.level);
    EXPECT_EQ(fileText(path).find("Lavc"), std::string::npos);
  }
}

}  // namespace
}  // namespace orva::test
