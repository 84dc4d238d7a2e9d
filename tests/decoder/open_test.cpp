// Opening movies through the plug-in as a host does, and what the session reports: stream
// information and formats, checked against ffprobe on movies the ffmpeg tool made, and against
// the documented contents of real movies other programs wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffprobe.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

struct OpenedMovie {
  int32_t result = ORVA_ERR_FAILED;
  ORVA_DecoderSession* session = nullptr;
  OpenedMovie(const ORVA_DecoderType* type, const std::string& path, int32_t pixelFormat = 1, double start = 0.0) {
    const std::u16string wide = utf16(path);
    result = type->Open(type, &session, wide.c_str(), pixelFormat, start);
    if (result != ORVA_OK) session = nullptr;
  }
  ~OpenedMovie() {
    if (session) session->Destroy(session);
  }
  ORVA_StreamInfo info() const {
    ORVA_StreamInfo value{};
    session->GetStreamInfo(session, &value);
    return value;
  }
  ORVA_VideoFormat video() const {
    ORVA_VideoFormat value{};
    session->GetVideoFormat(session, &value);
    return value;
  }
  ORVA_AudioFormat audio() const {
    ORVA_AudioFormat value{};
    session->GetAudioFormat(session, &value);
    return value;
  }
};

using DecoderOpen = PluginDecoderTest;

// Every fixture movie opens; the stream information and formats are what ffprobe sees in it.
TEST_F(DecoderOpen, FixturesAgreeWithFfprobe) {
  const std::vector<std::string> fixtures = fixtureNames();
  ASSERT_FALSE(fixtures.empty()) << "tests/fixtures/make_movies.sh lists the fixtures";
  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name);
    const std::string path = fixturePath(name);
    const auto streams = probeStreams(path);
    ASSERT_FALSE(streams.empty()) << "ffprobe cannot read the fixture";
    int width = 0, height = 0;
    bool hasSound = false;
    for (const auto& stream : streams) {
      if (stream.text("codec_type") == "video" && width == 0) {
        width = int(stream.integer("width"));
        height = int(stream.integer("height"));
      }
      if (stream.text("codec_type") == "audio") hasSound = true;
    }
    OpenedMovie movie(decoder, path);
    ASSERT_EQ(movie.result, ORVA_OK);
    const ORVA_StreamInfo info = movie.info();
    EXPECT_EQ(info.streams, ORVA_STREAM_VIDEO | (hasSound ? ORVA_STREAM_AUDIO : 0));
    // A fragmented movie's header gives no duration: ours adds up its fragments' samples, and
    // for one written a fragment a frame ffmpeg ends the sound two AAC packets earlier (47 ms).
    const double durationTolerance = name.rfind("fragmented_", 0) == 0 ? 0.05 : 0.0015;
    EXPECT_NEAR(info.duration, probeFormat(path).number("duration"), durationTolerance);
    const ORVA_VideoFormat video = movie.video();
    EXPECT_EQ(video.width, width);
    EXPECT_EQ(video.height, height);
    EXPECT_EQ(video.frameRate, 0.0);
    EXPECT_EQ(video.pixelAspect, 1.0);
    const ORVA_AudioFormat audio = movie.audio();
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.channels, 0) << "the delivered channel count is reported by GetAudioDataFormat only";
    EXPECT_EQ(audio.bitsPerSample, 16);
    EXPECT_EQ(movie.session->GetPixelFormat(movie.session), 1);
    EXPECT_EQ(movie.session->version, 1);
    for (auto reserved :
         {movie.session->ReservedA, movie.session->ReservedB, movie.session->ReservedC, movie.session->ReservedD})
      EXPECT_EQ(reserved(movie.session), 0);
  }
}

TEST_F(DecoderOpen, PixelFormatOtherThanOneFails) {
  for (int32_t pixelFormat : {0, 2, -1}) {
    OpenedMovie movie(decoder, fixturePath("video_mpeg4.mov"), pixelFormat);
    EXPECT_EQ(movie.result, ORVA_ERR_FAILED) << pixelFormat;
    EXPECT_EQ(movie.session, nullptr);
  }
}

TEST_F(DecoderOpen, FilesThatAreNoMovies) {
  const std::string dir = scratchDirectory("DecoderOpen.FilesThatAreNoMovies");
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"empty.mov", ""},
      {"text.mov", "this is not a movie at all, just some text that goes on for a while\n"},
      {"mdat_only.mov", std::string("\0\0\0\x10mdat\1\2\3\4\5\6\7\x08", 16)},
  };
  for (const auto& file : files) {
    const std::string path = dir + "/" + file.name;
    std::ofstream(path, std::ios::binary) << file.bytes;
    OpenedMovie movie(decoder, path);
    EXPECT_EQ(movie.result, ORVA_ERR_FAILED) << file.name;
  }
  OpenedMovie missing(decoder, dir + "/does_not_exist.mov");
  EXPECT_EQ(missing.result, ORVA_ERR_FAILED);
}

TEST_F(DecoderOpen, StartPositionSetsTheVideoTime) {
  OpenedMovie atStart(decoder, fixturePath("video_mpeg4.mov"), 1, 0.0);
  ASSERT_EQ(atStart.result, ORVA_OK);
  EXPECT_EQ(atStart.session->GetVideoTime(atStart.session), 0.0);
  OpenedMovie later(decoder, fixturePath("video_mpeg4.mov"), 1, 1.5);
  ASSERT_EQ(later.result, ORVA_OK);
  EXPECT_DOUBLE_EQ(later.session->GetVideoTime(later.session), 1.5);
  OpenedMovie noVideo(decoder, fixturePath("sound_only_s16le.mov"), 1, 1.5);
  ASSERT_EQ(noVideo.result, ORVA_OK);
  EXPECT_EQ(noVideo.session->GetVideoTime(noVideo.session), 0.0) << "no video track: the position stays 0";
}

TEST_F(DecoderOpen, NonAsciiPath) {
  const std::string dir = scratchDirectory("DecoderOpen.NonAsciiPath");
  const std::string path = dir + "/f\xC3\xBCr \xE6\x98\xA0\xE7\x94\xBB \xF0\x9F\x8E\xAC.mov";
  std::ifstream in(fixturePath("video_mpeg4.mov"), std::ios::binary);
  std::ofstream(path, std::ios::binary) << in.rdbuf();
  OpenedMovie movie(decoder, path);
  EXPECT_EQ(movie.result, ORVA_OK);
  // An unpaired surrogate cannot be converted to a file name.
  std::u16string broken = utf16(dir + "/x.mov");
  broken.insert(broken.size() - 4, 1, char16_t(0xD800));
  ORVA_DecoderSession* session = nullptr;
  EXPECT_EQ(decoder->Open(decoder, &session, broken.c_str(), 1, 0.0), ORVA_ERR_FAILED);
}

// Real movies other programs wrote: what opening gives, as their README describes them.
TEST_F(DecoderOpen, Corpus) {
  ORVA_SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* file;
    int32_t result;
    int32_t streams;
    int32_t width;
    int32_t height;
    double duration;
  };
  const Case cases[] = {
      {"cb2k_a-ima41.mov", ORVA_OK, 3, 0, 0, 5.572},
      {"cb2k_a-qdesignmusic.mov", ORVA_OK, 3, 0, 0, 5.2},
      {"cb2k_a-uncompressed.mov", ORVA_OK, 3, 0, 0, 5.572},
      {"cb2k_v-mpeg30fpsmed.mov", ORVA_OK, 2, 160, 120, 5.757},
      {"mp4parser_quicktime3_sample_smc_pcm_s8.mov", ORVA_OK, 3, 206, 243, 6.232},
      {"ambulant_video-quicktime-pcm-animation-176x144.mov", ORVA_OK, 3, 176, 144, 16.09},
      {"filetype_fixture-mjpeg.mov", ORVA_OK, 3, 640, 480, 1.5},
      {"filetype_fixture-moov.mov", ORVA_ERR_FAILED, 0, 0, 0, 0},
      {"mex_sample_mpeg4.mp4", ORVA_ERR_NOT_HANDLED, 0, 0, 0, 0},
      {"mediabunny_mpeg4-aac.mov", ORVA_OK, 3, 320, 240, 1.0},
      {"cb2k_sample.mov", ORVA_OK, 3, -1, -1, 84.417},
      // The movie atom alone: its chunks lie where the file has no bytes, or nothing says where
      // they lie, so the first sound sample, which opening reads for its description, cannot be
      // read: opening fails instead of handing out a movie none of whose samples can be read.
      {"hachoir_pentax_320x240.mov", ORVA_ERR_FAILED, 0, 0, 0, 0},
      {"exiftool_QuickTime.mov", ORVA_ERR_FAILED, 0, 0, 0, 0},
      // The same movie atom as the compressed one of the QuickTime 3 sample, with a handler name
      // longer than its atom: the name is not read past the atom, and the movie opens.
      {"mp4parser_mangled_pascal_strings.mov", ORVA_OK, 3, 206, 243, 6.232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedMovie movie(decoder, corpusPath(c.file));
    ASSERT_EQ(movie.result, c.result);
    if (c.result != ORVA_OK) continue;
    EXPECT_EQ(movie.info().streams, c.streams);
    EXPECT_NEAR(movie.info().duration, c.duration, 0.002);
    if (c.width < 0) continue;  // several visual tracks: the box is their union, checked elsewhere
    EXPECT_EQ(movie.video().width, c.width);
    EXPECT_EQ(movie.video().height, c.height);
  }
}

}  // namespace
