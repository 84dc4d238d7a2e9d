// orva convert as its users run it: movies made by ffmpeg and the corpus written again through
// the encoder, checked against the input with ffprobe and ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "decoder_session.h"
#include "encoder_run.h"
#include "ffprobe.h"
#include "test_paths.h"

namespace orva::test {
namespace {

struct Converted {
  int status = -1;
  std::string err;
};

Converted convert(const std::string& in, const std::string& out, const std::string& options = "") {
  const std::string errFile =
      std::filesystem::path(ORVA_FIXTURE_DIR).parent_path() / ("convert_err_" + std::to_string(getpid()));
  Converted run;
  runCommand(std::string(ORVA_TOOL_PATH) + " convert " + shellQuote(in) + " " + shellQuote(out) + " " + options +
                 " 2>" + shellQuote(errFile),
             &run.status);
  run.err = runCommand("cat " + shellQuote(errFile));
  std::filesystem::remove(errFile);
  return run;
}

const ProbeFields* streamOf(const std::vector<ProbeFields>& streams, const std::string& type) {
  for (const ProbeFields& s : streams)
    if (s.text("codec_type") == type) return &s;
  return nullptr;
}

// The frame at seconds of a movie we wrote, as ffmpeg decodes it, its top-left width x height
// pixels (the encoder pads odd sizes by a column or a row).
std::vector<uint8_t> writtenPictureAt(const std::string& path, double seconds, int32_t width, int32_t height) {
  const std::string out = runCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " +
                                     shellQuote(path) + " -frames:v 1 -vf format=rgb24,crop=" + std::to_string(width) +
                                     ":" + std::to_string(height) + ":0:0 -f rawvideo -pix_fmt rgb24 -");
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The input's pictures as our decoder draws them (the movie's box, every enabled video track),
// at each of the times (ascending): the first picture until the second is due, then the one due
// last, a picture counting as due half a frame of frameRate early (reported times are rounded to
// the movie's time scale).
std::vector<std::vector<uint8_t>> inputPicturesAt(const ORVA_DecoderType* decoder, const std::string& path,
                                                  const std::vector<double>& times, double frameRate, int32_t& width,
                                                  int32_t& height) {
  Session movie(decoder, path);
  std::vector<std::vector<uint8_t>> pictures;
  if (movie.openResult != ORVA_OK) return pictures;
  ORVA_VideoFormat format{};
  movie.s->GetVideoFormat(movie.s, &format);
  width = format.width;
  height = format.height;
  std::vector<uint8_t> showing;
  bool more = movie.s->NextVideoFrame(movie.s) == ORVA_OK;
  for (const double t : times) {
    while (more && (showing.empty() || movie.s->GetVideoTime(movie.s) <= t + 0.5 / frameRate)) {
      const uint8_t* pixels = nullptr;
      int32_t stride = 0;
      movie.s->GetVideoFrame(movie.s, &pixels, &stride);
      showing.assign(pixels, pixels + size_t(stride) * size_t(height));
      more = movie.s->NextVideoFrame(movie.s) == ORVA_OK;
    }
    pictures.push_back(showing);
  }
  return pictures;
}

// Seconds of decoded sound (44.1 kHz, as ffmpeg resamples it), from the first sample on.
double soundSeconds(const std::string& path) {
  const std::string out =
      runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -vn -ac 1 -ar 44100 -f s16le -");
  return double(out.size()) / 2 / 44100;
}

struct MovieCase {
  std::string path;
  bool pictures;
  bool sound;
  double psnrFloor = 28.0;
  bool steadyRate = false;  // made at one frame rate, which the output must keep exactly
};

std::vector<MovieCase> cases() {
  std::vector<MovieCase> list = {
      {fixturePath("av_h264_bframes_aac.mov"), true, true, 28.0, true},
      {fixturePath("av_mjpeg_u8.mov"), true, true, 28.0, true},
      {fixturePath("av_qtrle_ima4.mov"), true, true, 28.0, true},
      {fixturePath("ntsc_30000_1001.mov"), true, false, 28.0, true},
      {fixturePath("delayed_sound.mov"), true, true, 28.0, true},
      {fixturePath("odd_width5.mov"), true, false, 28.0, true},
      {fixturePath("long_aac.mov"), false, true},
  };
  for (const char* name : {"ambulant_video-quicktime-pcm-animation-176x144.mov", "cb2k_a-ima41.mov", "cb2k_sample.mov",
                           "cb2k_v-mpeg30fpsmed.mov", "filetype_fixture-mjpeg.mov", "mediabunny_mpeg4-aac.mov",
                           "mp4parser_quicktime3_sample_smc_pcm_s8.mov"}) {
    if (corpusMissing(name)) continue;
    const auto streams = probeStreams(corpusPath(name));
    // A palette animation in which every key frame takes most of what its group of 12 frames may
    // spend at quality 0.5: the frames between come out coarse (about 23 dB in the middle one).
    const double floor = std::string(name).find("smc") != std::string::npos ? 20.0 : 28.0;
    list.push_back(
        {corpusPath(name), streamOf(streams, "video") != nullptr, streamOf(streams, "audio") != nullptr, floor});
  }
  return list;
}

TEST(Convert, MoviesKeepTheirLengthPicturesAndSound) {
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  const ORVA_DecoderType* decoder = nullptr;
  ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  const std::string dir = scratchDirectory("convert_" + std::to_string(getpid()));
  for (const MovieCase& c : cases()) {
    SCOPED_TRACE(c.path);
    const std::string out = dir + "/" + std::filesystem::path(c.path).stem().string() + ".mov";
    const Converted run = convert(c.path, out, "--video-quality 0.5");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto in = probeStreams(c.path);
    const auto written = probeStreams(out);
    const double movieSeconds = probeFormat(c.path).number("duration");
    if (c.pictures) {
      const ProbeFields* video = streamOf(written, "video");
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->text("codec_name"), "mpeg4");
      const double frames = video->number("nb_frames");
      const double rate = frames / video->number("duration");
      if (c.steadyRate) {
        const auto rateOf = [](const ProbeFields& stream) {
          const std::string text = stream.text("avg_frame_rate");
          return std::atof(text.c_str()) / std::atof(text.c_str() + text.find('/') + 1);
        };
        EXPECT_NEAR(rateOf(*video), rateOf(*streamOf(in, "video")), 1e-6 * rate);
      }
      if (c.steadyRate) {
        // One frame out for each frame time of the movie at the input's rate: a picture for each
        // picture in, and the last one repeated where the sound goes on after the pictures.
        const std::string inRate = streamOf(in, "video")->text("avg_frame_rate");
        const double perSecond = std::atof(inRate.c_str()) / std::atof(inRate.c_str() + inRate.find('/') + 1);
        EXPECT_EQ(frames, double(std::llround(movieSeconds * perSecond)));
      } else {
        // Pictures of varying length are given at the rate chosen, one for each frame time that
        // begins at least half a frame before the movie's end: the movie's length in frames, cut
        // or rounded up at its last frame.
        EXPECT_NEAR(frames, movieSeconds * rate, 1.0);
      }
      // The first and the middle frame against the pictures that show then in the input.
      const std::vector<double> times = {0.0, std::floor(frames / 2) / rate};
      int32_t w = 0, h = 0;
      const auto before = inputPicturesAt(decoder, c.path, times, rate, w, h);
      ASSERT_EQ(before.size(), times.size());
      // A frame of a few blocks gets a few bytes at its data rate: only its count is checked (the
      // sound below is checked whatever the size).
      for (size_t i = 0; i < times.size() && w >= 32; ++i) {
        SCOPED_TRACE(times[i]);
        const auto after = writtenPictureAt(out, times[i], w, h);
        ASSERT_FALSE(after.empty());
        EXPECT_GE(psnr(before[i], after), c.psnrFloor);
      }
    }
    if (c.sound) {
      const ProbeFields* sound = streamOf(written, "audio");
      ASSERT_NE(sound, nullptr);
      EXPECT_EQ(sound->text("codec_name"), "adpcm_ima_qt");
      // The sound begins at 0 in the output; a late start in the input is kept as silence.
      const ProbeFields* source = streamOf(in, "audio");
      const double lead = std::max(0.0, source->number("start_time"));
      EXPECT_NEAR(soundSeconds(out), lead + soundSeconds(c.path), 0.05);
    }
  }
  ORVA_Deinit();
}

// Constant rates come out exactly, whatever time scale the input counts them in (15 frames a
// second in a scale of 1000 steps by 66 and 67 units): N pictures in, N out, at that rate.
TEST(Convert, ConstantRatesKeepTheirRateAndPictureCount) {
  const std::string dir = scratchDirectory("convert_rates_" + std::to_string(getpid()));
  struct Row {
    const char* rate;
    double perSecond;
    int frames;
    int timeScale;
  };
  const Row rows[] = {{"15", 15, 30, 1000},  {"15", 15, 109, 15}, {"12.5", 12.5, 30, 1000}, {"12.5", 12.5, 109, 90000},
                      {"10", 10, 109, 1000}, {"10", 10, 31, 10},  {"7.5", 7.5, 30, 1000},   {"7.5", 7.5, 109, 600}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.rate) + " frames/s, " + std::to_string(row.frames) + " frames, scale " +
                 std::to_string(row.timeScale));
    const std::string in = dir + "/in.mov", out = dir + "/out.mov";
    int status = 0;
    runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=96x64:r=" + std::string(row.rate) + " -frames:v " +
                   std::to_string(row.frames) + " -c:v mpeg4 -video_track_timescale " + std::to_string(row.timeScale) +
                   " " + shellQuote(in),
               &status);
    ASSERT_EQ(status, 0);
    // Each row replaces the movie the row before wrote.
    const Converted run = convert(in, out, "-y");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string counted = runCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames,r_frame_rate -of csv=p=0 " +
        shellQuote(out));
    const std::string rate = counted.substr(0, counted.find(','));
    EXPECT_EQ(std::atoi(counted.c_str() + counted.find(',') + 1), row.frames) << counted;
    EXPECT_DOUBLE_EQ(std::atof(rate.c_str()) / std::atof(rate.c_str() + rate.find('/') + 1), row.perSecond) << counted;
  }
}

// The top-level atoms of a file, in order.
std::vector<std::string> topLevelTypes(const std::string& path) {
  const std::string bytes = runCommand("cat " + shellQuote(path));
  std::vector<std::string> types;
  for (uint64_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | uint8_t(bytes[at + i]);
    types.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return types;
}

// --faststart puts the movie atom in front of the media data; what plays is the same.
TEST(Convert, FastStartPutsTheMovieAtomFirstAndChangesNothingPlayed) {
  const std::string dir = scratchDirectory("convert_faststart_" + std::to_string(getpid()));
  const std::string in = fixturePath("av_qtrle_ima4.mov");
  const std::string plain = dir + "/plain.mov", fast = dir + "/fast.mov";
  ASSERT_EQ(convert(in, plain).status, 0);
  const Converted run = convert(in, fast, "--faststart");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(topLevelTypes(plain), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
  EXPECT_EQ(topLevelTypes(fast), (std::vector<std::string>{"ftyp", "moov", "wide", "mdat"}));
  // The decoded pictures and sound, frame by frame, hashed.
  const auto decoded = [](const std::string& path) {
    return runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -f framemd5 - | grep -v '^#' | md5sum");
  };
  const auto frames = [](const std::string& path, const char* stream) {
    return runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -map 0:" + stream +
                      " -f framemd5 - | grep -vc '^#'");
  };
  EXPECT_GT(std::atoi(frames(plain, "v").c_str()), 0);
  EXPECT_GT(std::atoi(frames(plain, "a").c_str()), 0);
  EXPECT_EQ(decoded(fast), decoded(plain));
  EXPECT_EQ(runCommand("ffprobe -v warning " + shellQuote(fast) + " 2>&1"), "");
}

TEST(Convert, FailuresSayWhyAndLeaveNoPartialFile) {
  const std::string dir = scratchDirectory("convert_fail_" + std::to_string(getpid()));
  const Converted wrongName = convert(fixturePath("video_mpeg4.mov"), dir + "/out.mp4");
  EXPECT_NE(wrongName.status, 0);
  EXPECT_NE(wrongName.err.find("only .mov and .qt"), std::string::npos) << wrongName.err;
  const Converted noFolder = convert(fixturePath("video_mpeg4.mov"), dir + "/missing/out.mov");
  EXPECT_NE(noFolder.status, 0);
  EXPECT_NE(noFolder.err.find("cannot write " + dir + "/missing/out.mov: No such file or directory"), std::string::npos)
      << noFolder.err;
  const Converted badOption = convert(fixturePath("video_mpeg4.mov"), dir + "/out.mov", "--fps -3");
  EXPECT_EQ(badOption.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.mov"));
}

}  // namespace
}  // namespace orva::test
