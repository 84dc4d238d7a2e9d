// Movies of every audio preset, picture size, frame rate and video quality, written through the
// interface and opened by three independent readers: ffprobe, GStreamer (the discoverer, and a
// pipeline that demuxes and decodes every stream to its end) and mediainfo. The suite samples the
// matrix; ORVA_INTEROP_FULL=1 (scripts/interop) runs all of it and prints the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "encoder_run.h"
#include "ffprobe.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using InteropMatrix = CoreEncoderTest;

struct Case {
  int preset = -1;                // index into the presets; -1 without sound
  int32_t width = 0, height = 0;  // 0 without video
  double frameRate = 0;
  double videoQuality = 0;
};

constexpr double kPresetQualities[] = {0.04, 0.08, 0.12, 0.15, 0.18, 0.23, 0.27, 0.3, 0.4, 0.5, 0.8};
// Runs parallel to kPresetQualities: entry i is the sample rate of the preset which that quality
// selects. The order matters further, because the verdicts take presets 0 to 7 as QDM2 mono and
// the rest as ima4 stereo.
constexpr int32_t kPresetRates[] = {16000, 16000, 16000, 22050, 22050, 22050, 22050, 22050, 22050, 32000, 44100};
constexpr double kSeconds = 1.0;

// Gives 443 cases: 396 with sound and picture, 11 with sound alone, 36 with picture alone. The
// suite samples by position, so reordering or adding values changes which cases it runs. Case 23,
// for example, is 1 x 12 + 3 x 3 + 2: preset 0, 320x240, 60 frames per second, quality 1.0. The
// cases with sound alone sit at 396 to 406, between the sampled 391 and 414, so the full run is
// what covers them.
std::vector<Case> matrix() {
  std::vector<Case> cases;
  const int32_t sizes[][2] = {{161, 121}, {320, 240}, {1280, 720}};
  for (int preset = 0; preset < 11; ++preset)
    for (const auto& size : sizes)
      for (double rate : {15.0, 25.0, 29.97, 60.0})
        for (double quality : {0.0, 0.5, 1.0}) cases.push_back({preset, size[0], size[1], rate, quality});
  for (int preset = 0; preset < 11; ++preset) cases.push_back({preset, 0, 0, 0, 0});
  for (const auto& size : sizes)
    for (double rate : {15.0, 25.0, 29.97, 60.0})
      for (double quality : {0.0, 0.5, 1.0}) cases.push_back({-1, size[0], size[1], rate, quality});
  return cases;
}

std::string describe(const Case& c) {
  std::ostringstream text;
  if (c.preset >= 0)
    text << "audio " << kPresetQualities[c.preset];
  else
    text << "no sound";
  if (c.width > 0)
    text << ", " << c.width << "x" << c.height << " at " << c.frameRate << " q" << c.videoQuality;
  else
    text << ", no video";
  return text.str();
}

// What one reader made of a movie: empty when it agrees, else what it got wrong.
using Verdict = std::string;

Verdict ffprobeVerdict(const std::string& path, const Case& c) {
  int status = 0;
  const std::string warnings = runCommand("ffprobe -v warning " + shellQuote(path) + " 2>&1 >/dev/null", &status);
  if (status != 0 || !warnings.empty()) return "ffprobe: " + warnings;
  std::ostringstream wrong;
  for (const ProbeFields& s : probeStreams(path)) {
    const double duration = s.number("duration");
    if (s.text("codec_type") == "video") {
      if (s.text("codec_name") != "mpeg4" || s.integer("width") != c.width || s.integer("height") != c.height)
        wrong << "video " << s.text("codec_name") << " " << s.integer("width") << "x" << s.integer("height") << "; ";
      const double frames = std::round(kSeconds * c.frameRate);
      if (std::fabs(s.number("nb_frames") - frames) > 0.5) wrong << "frames " << s.number("nb_frames") << "; ";
      if (std::fabs(duration - frames / c.frameRate) > 1.0 / c.frameRate)
        wrong << "video duration " << duration << "; ";
    } else if (s.text("codec_type") == "audio") {
      const bool qdm2 = c.preset < 8;
      if (s.text("codec_name") != (qdm2 ? "qdm2" : "adpcm_ima_qt")) wrong << "sound " << s.text("codec_name") << "; ";
      if (s.integer("sample_rate") != kPresetRates[c.preset]) wrong << "rate " << s.integer("sample_rate") << "; ";
      if (s.integer("channels") != (qdm2 ? 1 : 2)) wrong << "channels " << s.integer("channels") << "; ";
      if (std::fabs(duration - kSeconds) > 2048.0 / kPresetRates[c.preset])
        wrong << "sound duration " << duration << "; ";
    }
  }
  return wrong.str().empty() ? "" : "ffprobe: " + wrong.str();
}

Verdict gstreamerVerdict(const std::string& path, const Case& c) {
  int status = 0;
  const std::string discovered = runCommand("gst-discoverer-1.0 " + shellQuote(path) + " 2>&1", &status);
  std::ostringstream wrong;
  // The report is searched for problems as well as the exit status, so a warning counts as a
  // failure even when the status is 0.
  if (status != 0 || discovered.find("WARNING") != std::string::npos || discovered.find("ERROR") != std::string::npos)
    wrong << "discoverer failed; ";
  if (c.width > 0 && (discovered.find("Width: " + std::to_string(c.width)) == std::string::npos ||
                      discovered.find("Height: " + std::to_string(c.height)) == std::string::npos))
    wrong << "picture size; ";
  if (c.preset >= 0 && discovered.find("Sample rate: " + std::to_string(kPresetRates[c.preset])) == std::string::npos)
    wrong << "sound rate; ";
  // The demuxer is named d so that both branches can be attached to it. Each branch has a queue,
  // which gives it a thread of its own; without it one sink waiting for data could hold up the
  // other. A branch is added just for a track the movie should have, since linking to a missing
  // one would fail.
  std::string pipeline = "gst-launch-1.0 -q filesrc location=" + shellQuote(path) + " ! qtdemux name=d";
  if (c.width > 0) pipeline += " d.video_0 ! queue ! decodebin ! fakesink";
  if (c.preset >= 0) pipeline += " d.audio_0 ! queue ! decodebin ! fakesink";
  const std::string played = runCommand(pipeline + " 2>&1", &status);
  // With -q a good run prints nothing, so any output counts as a failure. It is cut to 200
  // characters to keep the message readable.
  if (status != 0 || !played.empty()) wrong << "pipeline: " << played.substr(0, 200) << "; ";
  return wrong.str().empty() ? "" : "gstreamer: " + wrong.str();
}

Verdict mediainfoVerdict(const std::string& path, const Case& c) {
  std::ostringstream wrong;
  if (c.width > 0) {
    const std::string video =
        runCommand("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%FrameRate%' " + shellQuote(path));
    std::ostringstream expected;
    expected << "MPEG-4 Visual|" << c.width << "|" << c.height << "|";
    if (video.rfind(expected.str(), 0) != 0)
      wrong << "video " << video << "; ";
    else if (std::fabs(std::atof(video.c_str() + expected.str().size()) - c.frameRate) > 0.01)
      wrong << "rate " << video << "; ";
  }
  if (c.preset >= 0) {
    const std::string audio =
        runCommand("mediainfo --Inform='Audio;%Format%|%SamplingRate%|%Channel(s)%' " + shellQuote(path));
    const bool qdm2 = c.preset < 8;
    const std::string expected = std::string(qdm2 ? "Qdesign 2" : "ADPCM") + "|" +
                                 std::to_string(kPresetRates[c.preset]) + "|" + (qdm2 ? "1" : "2");
    if (audio.rfind(expected, 0) != 0) wrong << "sound " << audio << "; ";
  }
  return wrong.str().empty() ? "" : "mediainfo: " + wrong.str();
}

// Interleaved stereo, 88200 values for one second. The channels differ in pitch and loudness, and
// both peaks stay well within 16 bits.
std::vector<int16_t> hostSound() {
  std::vector<int16_t> samples(size_t(44100 * kSeconds) * 2);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    samples[2 * i] = int16_t(9000 * std::sin(double(i) * 2 * M_PI * 440 / 44100));
    samples[2 * i + 1] = int16_t(7000 * std::sin(double(i) * 2 * M_PI * 660 / 44100));
  }
  return samples;
}

TEST_F(InteropMatrix, EveryReaderOpensWhatWeWrite) {
  // The variable's presence is what counts: any value, even 0 or an empty one, asks for the full
  // run.
  const bool full = std::getenv("ORVA_INTEROP_FULL") != nullptr;
  const auto cases = matrix();
  const std::vector<int16_t> sound = hostSound();
  int written = 0, agreed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The suite takes every 23rd case: each preset, size, rate and quality turns up.
    if (!full && i % 23 != 0) continue;
    const Case& c = cases[i];
    SCOPED_TRACE(describe(c));
    // Every case writes to the same path, so the readers must be done with a movie before the next
    // one is encoded.
    const std::string path = dir + "/matrix.mov";
    EncodeInput input;
    input.format = encodeFormat(c.width, c.height, c.frameRate, c.videoQuality, c.preset >= 0 ? 44100 : 0, 2,
                                c.preset >= 0 ? kPresetQualities[c.preset] : 0);
    input.frames = c.width > 0 ? int64_t(std::round(kSeconds * c.frameRate)) : 0;
    if (c.preset >= 0) input.sound = sound;
    const EncodeOutcome outcome = encodeMovie(encoder, path, input);
    // Fatal, because without a finished movie the readers would be judging a missing or older
    // file.
    ASSERT_EQ(outcome.runResult, ORVA_OK);
    ++written;
    // All three readers run even when the first disagrees, so a failing case shows each one's
    // opinion and the table row is complete.
    const Verdict verdicts[] = {ffprobeVerdict(path, c), gstreamerVerdict(path, c), mediainfoVerdict(path, c)};
    bool all = true;
    for (const Verdict& v : verdicts) {
      EXPECT_EQ(v, "");
      all = all && v.empty();
    }
    agreed += all ? 1 : 0;
    if (full)
      std::printf("| %s | %s | %s | %s |\n", describe(c).c_str(), verdicts[0].empty() ? "ok" : verdicts[0].c_str(),
                  verdicts[1].empty() ? "ok" : verdicts[1].c_str(), verdicts[2].empty() ? "ok" : verdicts[2].c_str());
  }
  if (full) std::printf("%d movies written, %d opened by every reader as written\n", written, agreed);
  RecordProperty("movies", written);
  RecordProperty("agreed", agreed);
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// What one player made of a movie (a line of tests/interop/players.py).
struct Played {
  std::string player, result, messages;
  double syncMs = NAN, soundSeconds = 0;
  long pictures = -1;
};

std::vector<Played> playersOf(const std::string& path, const std::string& work, double flash, double seconds,
                              double head) {
  std::ostringstream command;
  command << "/usr/bin/python3 " << shellQuote(ORVA_PLAYERS_SCRIPT) << " " << shellQuote(path) << " "
          << shellQuote(work) << " " << shellQuote(ORVA_XINE_PLAY) << " " << flash << " " << seconds;
  if (head > 0) command << " " << head;
  std::vector<Played> played;
  std::istringstream lines(runCommand(command.str() + " 2>&1"));
  for (std::string text; std::getline(lines, text);) {
    std::vector<std::string> fields;
    std::istringstream split(text);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    if (fields.size() < 5) {
      played.push_back({"players.py", text, "", NAN, 0, -1});
      continue;
    }
    Played p;
    p.player = fields[0];
    p.result = fields[1];
    p.syncMs = fields[2] == "-" ? NAN : std::atof(fields[2].c_str());
    p.soundSeconds = std::atof(fields[3].c_str());
    p.pictures = fields[4] == "-" ? -1 : std::atol(fields[4].c_str());
    p.messages = fields.size() > 5 ? fields[5] : "";
    played.push_back(p);
  }
  return played;
}

// Black pictures with one white one at flashFrame.
FramePainter flashAt(int64_t flashFrame) {
  return [flashFrame](int64_t index, uint8_t* frame, int32_t stride, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
      std::memset(frame + size_t(y) * size_t(stride), index == flashFrame ? 255 : 0, size_t(width) * 3);
  };
}

// Silence with a burst of noise from flash seconds on, for 0.2 s at most.
std::vector<int16_t> burstAt(double flash, double seconds) {
  std::vector<int16_t> samples(size_t(44100 * seconds) * 2, 0);
  uint32_t noise = 12345;
  const auto from = size_t(std::llround(flash * 44100));
  for (size_t i = from; i < std::min(samples.size() / 2, from + 8820); ++i) {
    noise = noise * 1664525u + 1013904223u;
    samples[2 * i] = samples[2 * i + 1] = int16_t(int32_t(noise >> 16) % 12000);
  }
  return samples;
}

// What players say that does not come from a fault of the movie: libavcodec's "Multiple frames in
// a packet", since QuickTime's own sound tables give many packets to a table sample (IMA 4:1 and
// QDesign Music 2 as QuickTime lays them out, which the movies keep), and xine's "first frame is
// no keyframe" for every MPEG-4 stream, ours before and after any change of the writer alike.
std::string withoutKnownMessages(std::string messages) {
  for (const std::string known : {"Multiple frames in a packet.", "warning: first frame is no keyframe"})
    for (size_t at; (at = messages.find(known)) != std::string::npos;) messages.erase(at, known.size());
  // What is left of the lines: their decoder tags ("[qdm2 @ 0x...]", "adpcm_ima_qt:") and separators.
  std::string rest;
  std::istringstream parts(messages);
  for (std::string part; std::getline(parts, part, ';');) {
    const size_t tag = part.find(']');
    std::string text = tag == std::string::npos ? part : part.substr(tag + 1);
    if (const size_t colon = text.find(':');
        colon != std::string::npos && text.find_first_not_of(" ", colon + 1) == std::string::npos)
      text.clear();
    if (text.find_first_not_of(" ") != std::string::npos) rest += (rest.empty() ? "" : " ; ") + part;
  }
  return rest;
}

// Movies with a white flash and a noise burst at the same moment, decoded by ffmpeg and played by
// VLC, mpv, xine (our program over libxine) and PyAV: the burst plays within 5 ms of the flash
// (the moment it reaches half its level), no player says a word about the movie, and the sound
// lasts the host's length. The suite plays a short set;
// ORVA_INTEROP_FULL=1 (scripts/interop) every preset at three sizes, 0.1 s and 2 s, and 10
// minutes (the real-time players play its first 3 s).
TEST_F(InteropMatrix, PlayersPlayTheSoundWithThePicturesAndAtItsLength) {
  const bool full = std::getenv("ORVA_INTEROP_FULL") != nullptr;
  if (runCommand("command -v cvlc >/dev/null && command -v mpv >/dev/null && "
                 "/usr/bin/python3 -c 'import av, numpy' 2>/dev/null && echo here") != "here\n")
    GTEST_SKIP() << "VLC, mpv or PyAV missing (scripts/setup installs them)";
  struct Movie {
    int preset;
    int32_t width, height;
    double seconds;
  };
  std::vector<Movie> movies;
  if (full) {
    for (int preset = 0; preset < 11; ++preset) {
      for (const auto& size : {std::pair{161, 121}, std::pair{320, 240}, std::pair{1280, 720}})
        for (double seconds : {0.1, 2.0}) movies.push_back({preset, size.first, size.second, seconds});
      movies.push_back({preset, 320, 240, 600.0});
    }
  } else {
    movies = {{0, 161, 121, 0.1}, {3, 320, 240, 2.0}, {10, 320, 240, 2.0}, {4, 161, 121, 0.1}, {0, 320, 240, 2.0}};
  }
  constexpr double kFrameRate = 25;
  for (const Movie& m : movies) {
    const bool qdm2 = m.preset < 8;
    std::ostringstream name;
    name << "audio " << kPresetQualities[m.preset] << ", " << m.width << "x" << m.height << ", " << m.seconds << " s";
    SCOPED_TRACE(name.str());
    const int64_t frames = std::llround(m.seconds * kFrameRate);
    const int64_t flashFrame = m.seconds < 1 ? 1 : 25;
    const double flash = double(flashFrame) / kFrameRate;
    const std::string path = dir + "/played.mov";
    EncodeInput input;
    input.format = encodeFormat(m.width, m.height, kFrameRate, 0.5, 44100, 2, kPresetQualities[m.preset]);
    input.frames = frames;
    input.painter = flashAt(flashFrame);
    input.sound = burstAt(flash, m.seconds);
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    const double head = m.seconds > 10 ? 3.0 : 0;

    const std::vector<Played> played = playersOf(path, dir + "/players", flash, m.seconds, head);
    ASSERT_GE(played.size(), 4u);
    for (const Played& p : played) {
      SCOPED_TRACE(p.player);
      std::printf("| %s | %s | %s | sync %.1f ms | sound %.4f s | pictures %ld | %s |\n", name.str().c_str(),
                  p.player.c_str(), p.result.c_str(), p.syncMs, p.soundSeconds, p.pictures, p.messages.c_str());
      EXPECT_EQ(p.result, "ok") << p.messages;
      EXPECT_EQ(withoutKnownMessages(p.messages), "");
      EXPECT_NEAR(p.syncMs, 0.0, 5.0);
      // Readers on libavformat (ffmpeg, PyAV, mpv) start at the edit but play the media to its
      // end, the last packet's padding and the decoder's delay with it: up to two packets more.
      // xine ends QDesign Music 2 early on movies that end in silence (0.51 s of a 2 s movie at
      // 22050 Hz; it ends QuickTime's own QDesign movie of the corpus 92 ms early as well): its
      // length is printed, not held to the host's.
      const bool playedWhole = head == 0 || p.player == "ffmpeg" || p.player == "pyav";
      if (playedWhole && p.player != "xine") {
        EXPECT_NEAR(p.soundSeconds, m.seconds, qdm2 ? 2 * 2048.0 / kPresetRates[m.preset] : 0.01);
      }
      if (p.pictures >= 0) {
        EXPECT_EQ(p.pictures, frames);
      }
    }
  }
}

}  // namespace
}  // namespace orva::test
