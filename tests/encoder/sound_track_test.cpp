// Movies written with IMA 4:1 sound through the encoder type, read back by ffprobe, by ffmpeg's
// decoder and by our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#include "decoder_session.h"
#include "encoder_run.h"
#include "ffprobe.h"
#include "platform/container/byte_reader.h"
#include "platform/container/movie_reader.h"
#include "test_paths.h"

namespace orva::test {
namespace {

namespace container = orva::platform::container;

using SoundTrackTest = CoreEncoderTest;

// A tone whose left channel is twice as loud as its right (mono: the left alone).
std::vector<int16_t> tone(int32_t rate, int32_t channels, double seconds, double hertz = 440) {
  const auto frames = size_t(rate * seconds);
  std::vector<int16_t> samples(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double value = 12000 * std::sin(2 * M_PI * hertz * double(i) / rate);
    samples[i * size_t(channels)] = int16_t(value);
    if (channels == 2) samples[i * 2 + 1] = int16_t(value / 2);
  }
  return samples;
}

// The host's sound resampled to the output's rate and channels by ffmpeg, as the reference.
std::vector<int16_t> resampled(const std::string& dir, const std::vector<int16_t>& sound, int32_t rate,
                               int32_t channels, int32_t toRate, int32_t toChannels) {
  const std::string raw = dir + "/host.raw";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(sound.data()), std::streamsize(sound.size() * 2));
  const std::string out = runCommand("ffmpeg -nostdin -v error -f s16le -ar " + std::to_string(rate) + " -ac " +
                                     std::to_string(channels) + " -i " + shellQuote(raw) + " -ar " +
                                     std::to_string(toRate) + " -ac " + std::to_string(toChannels) + " -f s16le -");
  std::vector<int16_t> samples(out.size() / 2);
  std::memcpy(samples.data(), out.data(), samples.size() * 2);
  return samples;
}

double channelRms(const std::vector<int16_t>& samples, int channels, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = size_t(channel); i < samples.size(); i += size_t(channels), ++n)
    sum += double(samples[i]) * samples[i];
  return n == 0 ? 0 : std::sqrt(sum / double(n));
}

std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct Preset {
  double quality;
  int32_t rate;
};

TEST_F(SoundTrackTest, ImaPresetsFromEveryHostRateReadBackAtThePresetsRateWithTheHostsDuration) {
  const double seconds = 0.6;
  for (const Preset preset : {Preset{0.4, 22050}, Preset{0.5, 32000}, Preset{0.8, 44100}}) {
    for (const int32_t hostRate : {8000, 22050, 44100, 48000}) {
      for (const int32_t hostChannels : {1, 2}) {
        for (const bool withVideo : {false, true}) {
          SCOPED_TRACE("preset " + std::to_string(preset.quality) + ", host " + std::to_string(hostRate) + " Hz x" +
                       std::to_string(hostChannels) + (withVideo ? ", with video" : ""));
          const std::string path = dir + "/ima.mov";
          EncodeInput input;
          input.format =
              encodeFormat(withVideo ? 64 : 0, withVideo ? 48 : 0, 25, 0.5, hostRate, hostChannels, preset.quality);
          input.frames = withVideo ? 15 : 0;
          input.sound = tone(hostRate, hostChannels, seconds);
          const EncodeOutcome outcome = encodeMovie(encoder, path, input);
          ASSERT_EQ(outcome.createResult, ORVA_OK);
          ASSERT_EQ(outcome.runResult, ORVA_OK);
          EXPECT_TRUE(outcome.userValuesRight);

          const auto streams = probeStreams(path);
          ASSERT_EQ(streams.size(), withVideo ? 2u : 1u);
          const ProbeFields& sound = streams.back();
          EXPECT_EQ(sound.text("codec_name"), "adpcm_ima_qt");
          EXPECT_EQ(sound.integer("sample_rate"), preset.rate);
          EXPECT_EQ(sound.integer("channels"), 2);
          EXPECT_NEAR(sound.number("duration"), seconds, 64.0 / preset.rate + 1e-6);

          // Our reader: a version 1 description with the packet geometry of IMA 4:1, and a media
          // time scale equal to the rate.
          container::MovieFile file;
          ASSERT_EQ(file.open(path, false), container::Result::ok);
          container::Movie movie;
          ASSERT_EQ(container::readMovie(file, movie), container::Result::ok);
          const container::Track& track = movie.tracks.back();
          EXPECT_EQ(track.mediaTimeScale, uint32_t(preset.rate));
          ASSERT_EQ(track.samples.descriptions.size(), 1u);
          container::ByteReader entry(track.samples.descriptions[0].bytes);
          entry.skip(4);
          EXPECT_EQ(entry.fourCC(), container::fourCC("ima4"));
          entry.skip(8);
          EXPECT_EQ(entry.u16(), 1);  // version
          entry.skip(6);
          EXPECT_EQ(entry.u16(), 2);           // channels
          EXPECT_EQ(entry.u16(), 16);          // sample size
          EXPECT_EQ(int16_t(entry.u16()), 0);  // compression ID
          entry.skip(2);
          EXPECT_EQ(entry.u32(), uint32_t(preset.rate) << 16);
          EXPECT_EQ(entry.u32(), 64u);  // samples per packet
          EXPECT_EQ(entry.u32(), 34u);  // bytes per packet, one channel
          EXPECT_EQ(entry.u32(), 68u);  // bytes per frame
          EXPECT_EQ(entry.u32(), 2u);   // bytes per sample

          // Decoded back by ffmpeg against the host's sound resampled the same way.
          const auto decoded = asSamples(ffmpegDecode(path, "-vn -f s16le"));
          const auto reference = resampled(dir, input.sound, hostRate, hostChannels, preset.rate, 2);
          int delay = 0;
          EXPECT_GE(signalToNoise(reference, decoded, 2, 64, &delay), 20.0);
          if (hostChannels == 2) {
            EXPECT_NEAR(20 * std::log10(channelRms(decoded, 2, 0) / channelRms(decoded, 2, 1)), 6.02, 1.0);
          }
        }
      }
    }
  }
}

TEST_F(SoundTrackTest, OurDecoderReadsTheSoundBackAtItsLength) {
  const std::string path = dir + "/ours.mov";
  EncodeInput input;
  input.format = encodeFormat(0, 0, 0, 0, 48000, 2, 0.8);
  input.sound = tone(48000, 2, 1.0);
  ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
  Session ours(decoder, path);
  ASSERT_EQ(ours.openResult, ORVA_OK);
  std::vector<int16_t> samples;
  EXPECT_EQ(readAllSound(ours.s, samples), ORVA_ERR_END_OF_STREAM);
  EXPECT_NEAR(double(samples.size()) / 2 / 44100, 1.0, 64.0 / 44100 + 1e-3);
  const auto reference = resampled(dir, input.sound, 48000, 2, 44100, 2);
  EXPECT_GE(signalToNoise(reference, samples, 2, 64, nullptr), 20.0);
}

TEST_F(SoundTrackTest, InputBuffersHoldATenthOfASecondAndOddCountsAndEarlyEndsAreTaken) {
  struct Row {
    const char* what;
    int32_t rate, channels;
    double seconds;
    int32_t capacity;
  };
  for (const Row& row : {Row{"44100 Hz stereo", 44100, 2, 0.5, 17640}, Row{"11025 Hz mono", 11025, 1, 0.5, 2204},
                         Row{"no sound at all", 22050, 1, 0.0, 4410},
                         // At least one frame a call, and at most 16384 at the highest rates.
                         Row{"1 Hz mono", 1, 1, 41.0, 2}, Row{"9 Hz stereo", 9, 2, 5.0, 4},
                         Row{"10 MHz mono", 10000000, 1, 0.01, 32768}}) {
    SCOPED_TRACE(row.what);
    EncodeInput input;
    input.format = encodeFormat(0, 0, 0, 0, row.rate, row.channels, 0.8);
    input.sound = tone(row.rate, row.channels, row.seconds);
    const EncodeOutcome outcome = encodeMovie(encoder, dir + "/capacity.mov", input);
    ASSERT_EQ(outcome.runResult, ORVA_OK);
    ASSERT_FALSE(outcome.capacities.empty());
    for (int32_t capacity : outcome.capacities) EXPECT_EQ(capacity, row.capacity);
    // The call that returned 0 bytes ended the sound: the host is not called again.
    EXPECT_EQ(outcome.soundBytesGiven, int64_t(input.sound.size() * 2));
    EXPECT_EQ(outcome.audioSourceCalls, (outcome.soundBytesGiven + row.capacity - 1) / row.capacity + 1);
  }
}

int32_t ORVA_CALL oddSource(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  auto& left = *static_cast<int64_t*>(user);
  // Three bytes short of whole frames, and an end by a non-zero result with a count set.
  if (left <= 0) {
    *written = 1000;
    return 1;
  }
  const int32_t count = std::min<int32_t>(capacity - 3, int32_t(left));
  std::memset(buffer, 0x11, size_t(count));
  left -= count;
  *written = count;
  return 0;
}

TEST_F(SoundTrackTest, ByteCountsOfPartFramesAndANonZeroEndAreTakenAsTheyCome) {
  const std::string path = dir + "/odd.mov";
  const ORVA_EncodeFormat format = encodeFormat(0, 0, 0, 0, 22050, 2, 0.4);
  ORVA_EncoderSession* session = nullptr;
  ASSERT_EQ(encoder->Create(encoder, &session, utf16(path).c_str(), &format), ORVA_OK);
  int64_t left = 22050 * 4;  // a second of stereo
  session->SetAudioSource(session, oddSource, &left);
  EXPECT_EQ(session->Run(session), ORVA_OK);
  session->Destroy(session);
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_NEAR(streams[0].number("duration"), 1.0, 0.01);
}

TEST_F(SoundTrackTest, ProgressGoesOnFromTheVideoShareToOneAndCancelStopsTheHost) {
  // The sound's share is counted in the host's sample frames: a stereo host's bytes are twice a
  // mono host's for the same time, and its progress is the mono host's.
  std::vector<double> shares[3];
  for (const int32_t hostChannels : {2, 1}) {
    SCOPED_TRACE(hostChannels);
    EncodeInput input;
    input.format = encodeFormat(64, 48, 25, 0.5, 22050, hostChannels, 0.8);
    input.frames = 25;
    input.sound = tone(22050, hostChannels, 1.0);
    const EncodeOutcome outcome = encodeMovie(encoder, dir + "/progress.mov", input);
    ASSERT_EQ(outcome.runResult, ORVA_OK);
    ASSERT_GT(outcome.progress.size(), 25u);
    EXPECT_NEAR(outcome.progress[24], 0.95, 1e-9);
    for (size_t i = 25; i < outcome.progress.size(); ++i) EXPECT_GE(outcome.progress[i], 0.95);
    for (size_t i = 26; i < outcome.progress.size(); ++i) EXPECT_GE(outcome.progress[i], outcome.progress[i - 1]);
    EXPECT_NEAR(outcome.progress.back(), 1.0, 0.01);
    shares[hostChannels] = outcome.progress;
    // During the video pass the sound part of the running size holds only its packet headers; once
    // the sound track is set up it counts the preset's two channels.
    EXPECT_GT(outcome.runningSizes[25], outcome.runningSizes[24] + 44100 - 1000);
  }
  ASSERT_EQ(shares[2].size(), shares[1].size());
  for (size_t i = 0; i < shares[1].size(); ++i) EXPECT_NEAR(shares[2][i], shares[1][i], 1e-9) << "call " << i;

  EncodeInput input;
  input.format = encodeFormat(64, 48, 25, 0.5, 22050, 1, 0.8);
  input.frames = 25;
  input.sound = tone(22050, 1, 1.0);
  EncodeInput cancelled = input;
  cancelled.cancelAtProgressCall = 26;  // the first sound chunk
  const EncodeOutcome stopped = encodeMovie(encoder, dir + "/stopped.mov", cancelled);
  EXPECT_EQ(stopped.runResult, ORVA_ERR_CANCELLED);
  const int64_t callsAtCancel = stopped.audioSourceCalls;
  EXPECT_GE(callsAtCancel, 1);
  EXPECT_EQ(stopped.progress.size(), 26u);
  EXPECT_TRUE(probeStreams(dir + "/stopped.mov").empty());
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

double rms(const std::vector<int16_t>& samples) { return channelRms(samples, 1, 0); }

TEST_F(SoundTrackTest, QdesignPresetsFromMonoAndStereoHostsDecodeCleanlyAtTheirLengthAndLevel) {
  struct Row {
    double quality;
    int32_t rate;
  };
  const Row presets[] = {{0.04, 16000}, {0.08, 16000}, {0.12, 16000}, {0.15, 22050},
                         {0.18, 22050}, {0.23, 22050}, {0.27, 22050}, {0.3, 22050}};
  const double seconds = 1.5;
  for (const Row& preset : presets) {
    for (const int32_t hostChannels : {1, 2}) {
      SCOPED_TRACE("quality " + std::to_string(preset.quality) + ", host channels " + std::to_string(hostChannels));
      const std::string path = dir + "/qdm2.mov";
      EncodeInput input;
      input.format = encodeFormat(0, 0, 0, 0, 44100, hostChannels, preset.quality);
      // Both channels alike, so that mixing them down keeps the tone's level.
      input.sound = tone(44100, hostChannels, seconds, 1000);
      if (hostChannels == 2)
        for (size_t i = 1; i < input.sound.size(); i += 2) input.sound[i] = input.sound[i - 1];
      const EncodeOutcome outcome = encodeMovie(encoder, path, input);
      ASSERT_EQ(outcome.runResult, ORVA_OK);
      const auto streams = probeStreams(path);
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0].text("codec_name"), "qdm2");
      EXPECT_EQ(streams[0].integer("sample_rate"), preset.rate);
      EXPECT_EQ(streams[0].integer("channels"), 1);
      // libavcodec's decoder says nothing about our packets.
      int status = 0;
      const std::string messages =
          runCommand("ffmpeg -nostdin -v warning -i " + shellQuote(path) + " -f null - 2>&1", &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(messages, "");
      const auto decoded = asSamples(ffmpegDecode(path, "-f s16le"));
      // ffmpeg plays the media to its end: all of the host's sound, then at most the padding of
      // the last packet and the packets that bring the decoder's delay out (2304 samples), two
      // packets together. Never less than the host's sound.
      EXPECT_GE(double(decoded.size()), seconds * preset.rate - 1);
      EXPECT_LE(double(decoded.size()), seconds * preset.rate + 2.0 * 2048);
      // What plays by the track's edit is exactly the host's sound: our decoder, at 44100 Hz.
      Session ours(decoder, path);
      ASSERT_EQ(ours.openResult, ORVA_OK);
      std::vector<int16_t> played;
      readAllSound(ours.s, played);
      EXPECT_NEAR(double(played.size()) / ours.audioDataFormat().channels, seconds * 44100, 2.0);
      const auto reference = resampled(dir, input.sound, 44100, hostChannels, preset.rate, 1);
      EXPECT_NEAR(20 * std::log10(rms(decoded) / rms(reference)), 0.0, 1.5);
    }
  }
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// The sound description of a track, as stored.
std::vector<uint8_t> storedSoundDescription(const std::string& path) {
  container::MovieFile file;
  container::Movie movie;
  if (file.open(path, false) != container::Result::ok || container::readMovie(file, movie) != container::Result::ok)
    return {};
  for (const container::Track& track : movie.tracks)
    if (track.handlerType == container::fourCC("soun") && !track.samples.descriptions.empty())
      return track.samples.descriptions[0].bytes;
  return {};
}

TEST_F(SoundTrackTest, QdesignDescriptionIsLaidOutAsStoredMoviesCarryIt) {
  ORVA_SKIP_WITHOUT_CORPUS();
  // The corpus movie is QDesign Music 2 at 22050 Hz and 24 kbit/s: the preset of quality 0.18.
  const std::vector<uint8_t> theirs = storedSoundDescription(corpusPath("cb2k_a-qdesignmusic.mov"));
  ASSERT_FALSE(theirs.empty());
  EncodeInput input;
  input.format = encodeFormat(0, 0, 0, 0, 22050, 1, 0.18);
  input.sound = tone(22050, 1, 0.5);
  ASSERT_EQ(encodeMovie(encoder, dir + "/qdm2_layout.mov", input).runResult, ORVA_OK);
  const std::vector<uint8_t> ours = storedSoundDescription(dir + "/qdm2_layout.mov");
  ASSERT_GE(ours.size(), 52u + 8 + 48);
  // The fixed fields, version 1, after the size: every byte alike.
  EXPECT_EQ(std::vector<uint8_t>(ours.begin() + 4, ours.begin() + 52),
            std::vector<uint8_t>(theirs.begin() + 4, theirs.begin() + 52));
  // The "wave" extension: its frma and QDCA atoms byte for byte; what follows their terminator
  // (padding in the stored movie) may differ.
  EXPECT_EQ(std::string(ours.begin() + 56, ours.begin() + 60), "wave");
  EXPECT_EQ(std::vector<uint8_t>(ours.begin() + 60, ours.begin() + 60 + 48 + 8),
            std::vector<uint8_t>(theirs.begin() + 60, theirs.begin() + 60 + 48 + 8));
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// The time in seconds at which sound first rises to a tenth of its later level, in 5 ms steps.
double onsetOf(const std::vector<int16_t>& mono, int32_t rate) {
  const size_t step = size_t(rate / 200);
  const double level =
      rms(std::vector<int16_t>(mono.end() - std::ptrdiff_t(std::min(mono.size(), size_t(rate / 2))), mono.end()));
  for (size_t start = 0; start + step <= mono.size(); start += step) {
    const std::vector<int16_t> window(mono.begin() + std::ptrdiff_t(start),
                                      mono.begin() + std::ptrdiff_t(start + step));
    if (rms(window) > level / 10) return double(start) / rate;
  }
  return -1;
}

TEST_F(SoundTrackTest, SoundStaysInStepWithTheMoviesTimeForEveryCodec) {
  // Silence, then a tone from 0.5 s: it must start at 0.5 s in what readers play.
  std::vector<int16_t> sound = tone(44100, 1, 1.5);
  std::fill(sound.begin(), sound.begin() + 22050, int16_t(0));
  for (const double quality : {0.04, 0.18, 0.3, 0.4, 0.8}) {
    SCOPED_TRACE(quality);
    EncodeInput input;
    input.format = encodeFormat(0, 0, 0, 0, 44100, 1, quality);
    input.sound = sound;
    const std::string path = dir + "/onset.mov";
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    // Within 40 ms: the lowest QDesign rate smears a tone's start by some 30 ms (pre-echo), while a
    // sound played from the wrong media time would be a tenth of a second late.
    const double tolerance = quality < 0.4 ? 0.04 : 0.011;
    const auto decoded = asSamples(ffmpegDecode(path, "-ac 1 -ar 44100 -f s16le"));
    EXPECT_NEAR(onsetOf(decoded, 44100), 0.5, tolerance);
    // Our own decoder plays it from the same moment.
    Session ours(decoder, path);
    ASSERT_EQ(ours.openResult, ORVA_OK);
    std::vector<int16_t> samples;
    readAllSound(ours.s, samples);
    const int channels = ours.audioDataFormat().channels;
    std::vector<int16_t> left;
    for (size_t i = 0; i < samples.size(); i += size_t(channels)) left.push_back(samples[i]);
    EXPECT_NEAR(onsetOf(left, 44100), 0.5, tolerance);
  }
}

// The movie lasts as long as its longer track: pictures for 3 s and sound for 1 s make a movie of
// 3 s, in ffprobe and in our decoder, whose sound track still lasts 1 s.
TEST_F(SoundTrackTest, AMovieWhosePicturesOutlastItsSoundLastsAsLongAsThePictures) {
  for (const double quality : {0.8, 0.3}) {
    SCOPED_TRACE(quality);
    EncodeInput input;
    input.format = encodeFormat(64, 48, 25, 0.5, 44100, 1, quality);
    input.frames = 75;
    input.sound = tone(44100, 1, 1.0);
    const std::string path = dir + "/long_pictures.mov";
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    EXPECT_NEAR(probeFormat(path).number("duration"), 3.0, 0.001);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    const ProbeFields& sound = streams[0].text("codec_type") == "audio" ? streams[0] : streams[1];
    // At most one packet past the host's second: 4096 samples at the lowest QDesign rate.
    EXPECT_GE(sound.number("duration"), 1.0 - 1e-6);
    EXPECT_LE(sound.number("duration"), 1.0 + 4096.0 / 16000);
    Session ours(decoder, path);
    ASSERT_EQ(ours.openResult, ORVA_OK);
    ORVA_StreamInfo info{};
    ours.s->GetStreamInfo(ours.s, &info);
    EXPECT_NEAR(info.duration, 3.0, 0.001);
  }
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

container::Track soundTrackOf(const std::string& path) {
  container::MovieFile file;
  container::Movie movie;
  if (file.open(path, false) != container::Result::ok || container::readMovie(file, movie) != container::Result::ok)
    return {};
  for (const container::Track& track : movie.tracks)
    if (track.handlerType == container::fourCC("soun")) return track;
  return {};
}

// The index of the last sample louder than a quarter of the tone, or -1.
int64_t lastLoudSample(const std::vector<int16_t>& samples) {
  for (size_t i = samples.size(); i-- > 0;)
    if (std::abs(int(samples[i])) > 3000) return int64_t(i);
  return -1;
}

// QDesign Music 2 is primed by two whole packets, which make a chunk of their own; the edit starts
// after them and lasts exactly the host's sound, and the media holds all of it.
TEST_F(SoundTrackTest, QdesignPrimingIsTwoWholePacketsAndTheEditIsTheHostsLength) {
  struct Row {
    double quality;
    int32_t rate;
    double seconds;
  };
  const Row rows[] = {{0.04, 16000, 0.1}, {0.04, 16000, 0.5}, {0.04, 16000, 2.3},
                      {0.18, 22050, 0.1}, {0.18, 22050, 0.5}, {0.3, 22050, 1.7}};
  for (const Row& row : rows) {
    SCOPED_TRACE("quality " + std::to_string(row.quality) + ", " + std::to_string(row.seconds) + " s");
    const std::string path = dir + "/primed.mov";
    EncodeInput input;
    input.format = encodeFormat(0, 0, 0, 0, 44100, 2, row.quality);
    input.sound = tone(44100, 2, row.seconds, 1000);
    for (size_t i = 1; i < input.sound.size(); i += 2) input.sound[i] = input.sound[i - 1];
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    const int64_t hostFrames = int64_t(input.sound.size() / 2);

    const container::Track track = soundTrackOf(path);
    ASSERT_EQ(track.mediaTimeScale, uint32_t(row.rate));
    ASSERT_EQ(track.edits.size(), 1u);
    EXPECT_EQ(track.edits[0].mediaTime, 4096);
    // Movie time is 600 per second: the host's length, rounded to the nearest unit.
    EXPECT_EQ(track.edits[0].segmentDuration, std::llround(double(hostFrames) * 600 / 44100));
    // The first chunk is the priming and the sound follows in chunks of its own.
    ASSERT_FALSE(track.samples.sampleToChunk.empty());
    EXPECT_EQ(track.samples.sampleToChunk[0].samplesPerChunk, 4096u);
    EXPECT_GE(track.samples.chunkOffsets.size(), 2u);
    // The media holds the host's last frame where the decoder gives it.
    const int64_t hostAtRate = std::llround(double(hostFrames) * row.rate / 44100);
    EXPECT_GE(int64_t(track.mediaDuration), 4096 + hostAtRate);

    int status = 0;
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v warning -i " + shellQuote(path) + " -f null - 2>&1", &status), "");
    // ffmpeg starts at the edit: the tone lasts to the host's end (and smears a little past it).
    const auto decoded = asSamples(ffmpegDecode(path, "-f s16le"));
    EXPECT_GE(lastLoudSample(decoded), hostAtRate - 16);
    // Our decoder plays exactly the edit.
    Session ours(decoder, path);
    ASSERT_EQ(ours.openResult, ORVA_OK);
    std::vector<int16_t> samples;
    readAllSound(ours.s, samples);
    EXPECT_NEAR(double(samples.size()) / ours.audioDataFormat().channels, double(hostFrames), 1.0);
  }
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

struct PlacedChunk {
  uint64_t offset = 0;
  double start = 0, seconds = 0;  // media time of its first sample and its length
};

// Every chunk of a track, from its tables.
std::vector<PlacedChunk> chunksOf(const container::Track& track) {
  std::vector<PlacedChunk> chunks;
  const auto& table = track.samples;
  // Sample durations in order, from the time-to-sample runs.
  std::vector<uint32_t> durations;
  for (const auto& run : table.timeToSample) durations.insert(durations.end(), run.sampleCount, run.sampleDelta);
  size_t sample = 0;
  uint64_t media = 0;
  for (size_t c = 0; c < table.chunkOffsets.size(); ++c) {
    uint32_t perChunk = 0;
    for (const auto& run : table.sampleToChunk)
      if (run.firstChunk <= c + 1) perChunk = run.samplesPerChunk;
    uint64_t length = 0;
    for (uint32_t i = 0; i < perChunk && sample < durations.size(); ++i) length += durations[sample++];
    chunks.push_back(
        {table.chunkOffsets[c], double(media) / track.mediaTimeScale, double(length) / track.mediaTimeScale});
    media += length;
  }
  return chunks;
}

// Pictures and sound are interleaved in chunks of about half a second, in the order they play, and
// the headers are dated at the time of writing.
TEST_F(SoundTrackTest, ChunksOfBothTracksAlternateByTimeAndHeadersAreDated) {
  for (const double quality : {0.18, 0.8}) {
    SCOPED_TRACE(quality);
    const std::string path = dir + "/interleaved.mov";
    EncodeInput input;
    input.format = encodeFormat(160, 120, 25, 0.5, 44100, 2, quality);
    input.frames = 100;
    input.sound = tone(44100, 2, 4.0);
    const auto before = uint64_t(std::time(nullptr)) + 2082844800;
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    const auto after = uint64_t(std::time(nullptr)) + 2082844800;

    container::MovieFile file;
    container::Movie movie;
    ASSERT_EQ(file.open(path, false), container::Result::ok);
    ASSERT_EQ(container::readMovie(file, movie), container::Result::ok);
    EXPECT_GE(movie.creationTime, before);
    EXPECT_LE(movie.creationTime, after);
    ASSERT_EQ(movie.tracks.size(), 2u);
    struct Placed {
      PlacedChunk chunk;
      size_t track;
    };
    std::vector<Placed> all;
    for (size_t t = 0; t < 2; ++t) {
      const container::Track& track = movie.tracks[t];
      const double origin = track.edits.empty() ? 0 : double(track.edits[0].mediaTime) / track.mediaTimeScale;
      for (PlacedChunk chunk : chunksOf(track)) {
        chunk.start -= origin;
        // A chunk is about half a second: the blocks of a tenth of a second that reach it.
        EXPECT_LE(chunk.seconds, 0.65) << "track " << t << " chunk at " << chunk.start;
        all.push_back({chunk, t});
      }
    }
    std::sort(all.begin(), all.end(), [](const Placed& a, const Placed& b) { return a.chunk.offset < b.chunk.offset; });
    // In the file, each chunk begins no later than the chunks after it (the priming first).
    for (size_t i = 1; i < all.size(); ++i)
      EXPECT_LE(all[i - 1].chunk.start, all[i].chunk.start + 1e-9) << "chunk " << i;
    EXPECT_GE(all.size(), 16u);
    // ffmpeg's decoder reads both tracks without a word (but the one IMA 4:1's layout in QuickTime
    // gives: packets of many frames), the channel layout is not guessed, and every picture is there.
    int status = 0;
    const std::string imaLayout = quality > 0.3 ? " | grep -v 'Multiple frames in a packet'" : "";
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v warning -i " + shellQuote(path) + " -f null - 2>&1" + imaLayout, &status),
              "");
    if (imaLayout.empty()) {
      EXPECT_EQ(status, 0);
    }
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].integer("nb_frames"), 100);
    EXPECT_NE(streams[0].text("tags.creation_time"), "");
    EXPECT_NE(streams[1].text("tags.creation_time"), "");
    EXPECT_EQ(streams[1].text("channel_layout"), quality > 0.3 ? "stereo" : "mono");
  }
}

}  // namespace
}  // namespace orva::test
