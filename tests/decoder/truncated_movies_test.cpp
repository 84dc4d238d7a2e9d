// Movies cut short, as a download that stopped leaves them: the movie atom is whole but the media
// data ends early. The pictures and the sound end at their first sample that is not in the file,
// as they end at the end of the movie, and what comes before is the movie's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <unistd.h>
#include <vector>

#include "decoded_pictures.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

using TruncatedMovies = PluginDecoderTest;

// The packets of a stream of the whole file that lie wholly before cut, up to the first that
// does not: their presentation times, ascending, and their durations' sum; and the duration of the
// packet the cut goes through (ffmpeg makes a packet of a whole chunk of PCM, of which the frames
// before the cut are still in the file).
struct PresentPackets {
  std::vector<double> times;
  double duration = 0;
  double cutPacketDuration = 0;
};

PresentPackets packetsBefore(const std::string& path, const std::string& stream, long long cut) {
  PresentPackets present;
  for (const ProbeFields& packet : probePackets(path, stream)) {
    if (packet.integer("pos") + packet.integer("size") > cut) {
      present.cutPacketDuration = packet.number("duration_time");
      break;
    }
    present.times.push_back(packet.number("pts_time"));
    present.duration += packet.number("duration_time");
  }
  std::sort(present.times.begin(), present.times.end());
  return present;
}

TEST_F(TruncatedMovies, PicturesAndSoundEndAtTheCut) {
  struct Case {
    const char* movie;
    double leastPsnr;   // against ffmpeg's pictures of the whole file; 200: equal
    double soundSlack;  // seconds: the codec's priming
  };
  const Case cases[] = {
      {"av_h264_bframes_aac.mov", 40, 0.05},  // B-frames: the cut leaves pictures whose B-frames are gone
      {"av_png_s16be.mov", 200, 0.001},
  };
  for (const Case& c : cases) {
    const std::string whole = fixturePath(c.movie);
    const std::vector<uint8_t> bytes = readFileBytes(whole);
    ASSERT_FALSE(bytes.empty());
    for (const double part : {0.3, 0.6, 0.95}) {
      const long long cut = (long long)(double(bytes.size()) * part);
      SCOPED_TRACE(std::string(c.movie) + " cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
      const std::string path = writeFileBytes(scratchDirectory("truncated_movies"), "cut.mov",
                                              std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
      Session movie(decoder, path);
      ASSERT_EQ(movie.openResult, ORVA_OK);
      ORVA_VideoFormat format{};
      movie.s->GetVideoFormat(movie.s, &format);

      std::vector<Picture> pictures;
      EXPECT_EQ(readAllPictures(movie.s, pictures, true, nullptr), ORVA_ERR_END_OF_STREAM);
      const PresentPackets video = packetsBefore(whole, "v:0", cut);
      ASSERT_FALSE(video.times.empty());
      ASSERT_EQ(pictures.size(), video.times.size());
      const size_t frameBytes = size_t(format.width) * size_t(format.height) * 3;
      const ReferencePictures reference = ffmpegReferencePictures(whole, frameBytes);
      for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_NEAR(pictures[i].time, video.times[i], 0.0005) << "picture " << i;
        const uint8_t* theirs = reference.at(pictures[i].time);
        ASSERT_NE(theirs, nullptr) << "picture " << i;
        EXPECT_GE(picturePsnr(pictures[i].rgb.data(), theirs, frameBytes), c.leastPsnr) << "picture " << i;
      }

      std::vector<int16_t> sound;
      EXPECT_EQ(readAllSound(movie.s, sound), ORVA_ERR_END_OF_STREAM);
      const int channels = movie.audioDataFormat().channels;
      const double seconds = double(sound.size()) / channels / 44100.0;
      const PresentPackets audio = packetsBefore(whole, "a:0", cut);
      EXPECT_LE(seconds, audio.duration + audio.cutPacketDuration + c.soundSlack);
      EXPECT_GE(seconds, audio.duration - c.soundSlack);
      const std::vector<int16_t> theirs = ffmpegSound(whole, channels);
      int delay = 0;
      EXPECT_GE(signalToNoise(theirs, sound, channels, 2048, &delay), 40.0) << "delay " << delay;
    }
  }
}

// Cut exactly where a sample ends, inside a chunk of many samples, with the movie atom first:
// every sample before the cut is delivered, the one it ends included, and nothing after it.
TEST_F(TruncatedMovies, ACutAtTheEndOfASampleKeepsThatSample) {
  const std::string dir = scratchDirectory("truncated_at_sample_" + std::to_string(getpid()));
  // Pictures alone: one chunk holds all 100 samples.
  const std::string pictures = dir + "/pictures.mov";
  runCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -c:v mpeg4 -g 12 "
      "-movflags +faststart " +
      shellQuote(pictures));
  const std::vector<ProbeFields> packets = probePackets(pictures, "v:0");
  ASSERT_EQ(packets.size(), 100u);
  const std::vector<uint8_t> bytes = readFileBytes(pictures);
  for (const size_t last : {size_t(0), size_t(9), size_t(50), size_t(98)}) {
    const long long cut = packets[last].integer("pos") + packets[last].integer("size");
    SCOPED_TRACE("cut after picture " + std::to_string(last) + " at " + std::to_string(cut));
    const std::string path =
        writeFileBytes(dir, "cut_pictures.mov", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<Picture> delivered;
    EXPECT_EQ(readAllPictures(movie.s, delivered, false, nullptr), ORVA_ERR_END_OF_STREAM);
    ASSERT_EQ(delivered.size(), last + 1);
    EXPECT_NEAR(delivered.back().time, packets[last].number("pts_time"), 0.0005);
  }
  // Sound alone: 16-bit mono PCM, whose chunks hold a thousand samples and more; the cut leaves
  // the first half of a chunk, on a sample's end.
  const std::string sound = dir + "/sound.mov";
  runCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a pcm_s16le "
      "-movflags +faststart " +
      shellQuote(sound));
  const std::vector<ProbeFields> chunks = probePackets(sound, "a:0");
  ASSERT_GT(chunks.size(), 10u);
  const std::vector<uint8_t> soundBytes = readFileBytes(sound);
  const long long before = chunks[5].integer("pos");
  const long long kept = (chunks[5].integer("size") / 4) * 2;  // half the chunk, in whole samples
  long long samplesBefore = 0;
  for (size_t i = 0; i < 5; ++i) samplesBefore += chunks[i].integer("size") / 2;
  const std::string path = writeFileBytes(dir, "cut_sound.mov",
                                          std::vector<uint8_t>(soundBytes.begin(), soundBytes.begin() + before + kept));
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  std::vector<int16_t> delivered;
  EXPECT_EQ(readAllSound(movie.s, delivered), ORVA_ERR_END_OF_STREAM);
  // At 44100 Hz, as stored: one delivered sample for each sample in the file.
  EXPECT_EQ((long long)delivered.size(), samplesBefore + kept / 2);
}

}  // namespace
