// The decoder's sound: every chunk of a movie's first sound track, as 16-bit PCM at 44100 Hz,
// against ffmpeg's own decode of the same file; chunk times, the end of the sound, seeking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crafted_movie.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "fixture_edits.h"
#include "orva.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

using DecoderSound = PluginDecoderTest;

struct SoundCase {
  const char* file;
  bool corpus;
  int channels;
  bool bitExact;                   // PCM at 44100 Hz only converted: must equal ffmpeg's output exactly
  int lengthTolerance;             // frames: one packet of the source, in output frames
  const char* ffmpegOptions = "";  // what ffmpeg must be told to read the file as we do
};

// One table over sound formats and layouts: what the decoder delivers is ffmpeg's decode.
const SoundCase kSoundCases[] = {
    {"sound_only_s16le.mov", false, 1, true, 0},
    {"av_png_s16be.mov", false, 1, true, 0},
    {"av_mpeg4_s16le.mov", false, 1, true, 0},
    {"pcm_s24le.mov", false, 1, true, 0},
    {"pcm_s32be.mov", false, 1, true, 0},
    {"pcm_f32be.mov", false, 1, true, 0},
    {"pcm_f64le.mov", false, 1, true, 0},
    {"alac.mov", false, 1, true, 4096},
    {"pcm_u8_mono_22050.mov", false, 1, false, 2},
    {"pcm_s8.mov", false, 1, false, 2},
    {"alaw.mov", false, 1, false, 6},
    {"ulaw.mov", false, 1, false, 6},
    {"ima4_stereo.mov", false, 2, false, 64},
    {"av_qtrle_ima4.mov", false, 2, false, 64},
    {"aac_stereo.mov", false, 2, false, 2048},
    {"av_h264_bframes_aac.mov", false, 2, false, 2048},
    {"mp3.mov", false, 1, false, 1152 * 2},
    {"av_mjpeg_u8.mov", false, 1, false, 2},
    {"pcm_s16le_5_1.mov", false, 6, true, 0},
    {"aac_5_1.mov", false, 6, false, 2048},
    // 22254.5454 Hz is sound at 22255 whole hertz, rounded; ffmpeg takes 22254 from the file.
    {"pcm_s16le_22254hz.mov", false, 1, false, 2, "-af asetrate=22255 "},
    // Rates beyond 16.16, from the 64-bit rate of a version 2 description.
    {"pcm_s24le_96k.mov", false, 1, false, 2},
    {"pcm_s16le_192k_stereo.mov", false, 2, false, 2},
    {"ac3.mov", false, 2, false, 1412},
    {"eac3.mov", false, 2, false, 1412},
    {"mp2.mov", false, 2, false, 1059},
    {"dts.mov", false, 2, false, 471},
    // FLAC and Opus in ISO-style entries, their configuration in 'dfLa' and 'dOps'.
    {"flac.mov", false, 1, true, 4608},
    {"opus.mov", false, 1, false, 960},
    {"amr_nb.mov", false, 1, false, 882},
    {"amr_wb.mov", false, 1, false, 882},
    // 3GPP entries state 2 channels, and a rate of 50 from a phone: AMR is mono at its own rate.
    {"amr_nb_3gp.mov", false, 1, false, 882},
    {"amr_wb_3gp.mov", false, 1, false, 882},
    {"amr_nb_3gp_rate50.mov", false, 1, false, 882},
    {"fragmented_h264_aac.mov", false, 1, false, 1024},
    {"fragmented_mpeg4_s16le.mov", false, 1, true, 0},
    {"fragmented_first_in_moov.mov", false, 1, false, 1024},
    {"fragmented_every_frame.mov", false, 1, false, 2048},
    {"fragmented_zero_edit.mov", false, 1, true, 0},
    {"cb2k_a-ima41.mov", true, 1, false, 128},
    {"cb2k_a-qdesignmusic.mov", true, 1, false, 4096},
    {"cb2k_a-uncompressed.mov", true, 1, false, 2},
    {"mp4parser_quicktime3_sample_smc_pcm_s8.mov", true, 1, false, 4},
    {"ambulant_video-quicktime-pcm-animation-176x144.mov", true, 1, false, 6},
    {"filetype_fixture-mjpeg.mov", true, 1, false, 6},
    {"mediabunny_mpeg4-aac.mov", true, 2, false, 2048},
};

class DecoderSoundFiles : public DecoderSound, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(DecoderSoundFiles, AgreesWithFfmpeg) {
  const SoundCase& c = GetParam();
  if (c.corpus) ORVA_SKIP_WITHOUT_CORPUS();
  const std::string path = c.corpus ? corpusPath(c.file) : fixturePath(c.file);
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  const ORVA_AudioFormat format = movie.audioDataFormat();
  EXPECT_EQ(format.sampleRate, 44100);
  EXPECT_EQ(format.channels, c.channels);
  EXPECT_EQ(format.bitsPerSample, 16);
  std::vector<int16_t> ours;
  std::vector<SoundChunk> chunks;
  EXPECT_EQ(readAllSound(movie.s, ours, &chunks), ORVA_ERR_END_OF_STREAM);
  const std::vector<int16_t> theirs = ffmpegSound(path, c.channels, c.ffmpegOptions);
  ASSERT_FALSE(theirs.empty());
  const long frameDifference = long(ours.size() / size_t(c.channels)) - long(theirs.size() / size_t(c.channels));
  EXPECT_LE(std::abs(frameDifference), c.lengthTolerance) << ours.size() << " samples against " << theirs.size();
  if (c.bitExact) {
    EXPECT_TRUE(ours == theirs) << "first difference at sample "
                                << std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first -
                                       ours.begin();
  } else {
    int delay = 0;
    const double snr = signalToNoise(theirs, ours, c.channels, 2048, &delay);
    EXPECT_GE(snr, 40.0) << "delay " << delay;
  }
  // Chunk times rise by each chunk's length.
  for (size_t i = 1; i < chunks.size(); ++i) {
    const double length = double(chunks[i - 1].bytes) / (2.0 * c.channels * 44100.0);
    ASSERT_NEAR(chunks[i].time - chunks[i - 1].time, length, 1e-9) << "chunk " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderSoundFiles, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) { return testNameOf(info.param.file); });

TEST_F(DecoderSound, EightBitMonoAt22050) {
  Session movie(decoder, fixturePath("pcm_u8_mono_22050.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  ASSERT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);
  const uint8_t* data = nullptr;
  int32_t bytes = 0;
  movie.s->GetAudioData(movie.s, &data, &bytes);
  ASSERT_GT(bytes, 0);
  EXPECT_EQ(movie.s->GetAudioTime(movie.s), 0.0);
  const double firstLength = double(bytes) / (2.0 * 44100.0);
  if (movie.s->ReadAudio(movie.s) == ORVA_OK) {
    EXPECT_DOUBLE_EQ(movie.s->GetAudioTime(movie.s), firstLength);
  }
  // The sine keeps its level: no offset of 128 left in the converted 8-bit samples.
  std::vector<int16_t> samples;
  Session again(decoder, fixturePath("pcm_u8_mono_22050.mov"));
  readAllSound(again.s, samples);
  double mean = 0;
  for (int16_t v : samples) mean += v;
  mean /= double(samples.size());
  EXPECT_LT(std::fabs(mean), 200.0);
}

TEST_F(DecoderSound, EndOfSound) {
  Session movie(decoder, fixturePath("sound_only_s16le.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  std::vector<int16_t> samples;
  std::vector<SoundChunk> chunks;
  ASSERT_EQ(readAllSound(movie.s, samples, &chunks), ORVA_ERR_END_OF_STREAM);
  ASSERT_FALSE(chunks.empty());
  EXPECT_GT(chunks.back().bytes, 0) << "the chunk that ends the sound is delivered";
  const double lastTime = movie.s->GetAudioTime(movie.s);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_END_OF_STREAM);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_END_OF_STREAM);
  EXPECT_EQ(movie.s->GetAudioTime(movie.s), lastTime);
  EXPECT_EQ(samples.size(), 88200u) << "2 s of mono sound";
}

// A seek to the end of the sound or past it leaves nothing to read: the end, not an empty chunk.
TEST_F(DecoderSound, SeekPastTheEndEndsTheSound) {
  for (const char* file : {"sound_only_s16le.mov", "aac_stereo.mov", "ima4_stereo.mov"}) {
    Session movie(decoder, fixturePath(file));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    for (const double seconds : {2.0, 2.5, 3600.0}) {
      SCOPED_TRACE(std::string(file) + " at " + std::to_string(seconds));
      ASSERT_EQ(movie.s->Seek(movie.s, seconds), ORVA_OK);
      EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_END_OF_STREAM);
      EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_END_OF_STREAM);
    }
    ASSERT_EQ(movie.s->Seek(movie.s, 1.99), ORVA_OK);
    std::vector<int16_t> lastBit;
    EXPECT_EQ(readAllSound(movie.s, lastBit), ORVA_ERR_END_OF_STREAM);
    EXPECT_FALSE(lastBit.empty()) << file << ": the sound before the end is still there";
  }
}

TEST_F(DecoderSound, MovieWithoutSound) {
  Session movie(decoder, fixturePath("video_mpeg4.mov"));
  ASSERT_EQ(movie.openResult, ORVA_OK);
  EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_NO_STREAM);
  const ORVA_AudioFormat format = movie.audioDataFormat();
  EXPECT_EQ(format.sampleRate, 44100);
  EXPECT_EQ(format.channels, 0);
  EXPECT_EQ(format.bitsPerSample, 16);
  EXPECT_EQ(movie.s->Seek(movie.s, 1.0), ORVA_OK) << "a seek without sound moves only the video";
  EXPECT_DOUBLE_EQ(movie.s->GetVideoTime(movie.s), 1.0);
}

TEST_F(DecoderSound, TwoSoundTracksReadTheFirst) {
  const std::string path = fixturePath("two_sound_tracks.mov");
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  EXPECT_EQ(movie.streamInfo().streams, 3);
  std::vector<int16_t> ours;
  readAllSound(movie.s, ours);
  const std::vector<int16_t> first = ffmpegSound(path, 1);
  EXPECT_TRUE(ours == first) << "the 440 Hz track, not the 880 Hz one";

  // When the first cannot play (a format no decoder takes), the second is read.
  std::vector<uint8_t> bytes = readFileBytes(path);
  const auto entry = std::search(bytes.begin(), bytes.end(), "sowt", "sowt" + 4);
  ASSERT_NE(entry, bytes.end());
  std::copy_n("zzzz", 4, entry);
  const std::string damaged =
      writeFileBytes(scratchDirectory("DecoderSound.TwoSoundTracksReadTheFirst"), "first.mov", bytes);
  Session second(decoder, damaged);
  ASSERT_EQ(second.openResult, ORVA_OK);
  EXPECT_EQ(second.streamInfo().streams, 3);
  std::vector<int16_t> secondSound;
  EXPECT_EQ(readAllSound(second.s, secondSound), ORVA_ERR_END_OF_STREAM);
  const std::vector<uint8_t> raw = ffmpegDecode(path, "-vn -map 0:a:1 -f s16le -acodec pcm_s16le -ar 44100 -ac 1");
  std::vector<int16_t> theirs(raw.size() / 2);
  std::memcpy(theirs.data(), raw.data(), theirs.size() * 2);
  EXPECT_NEAR(double(secondSound.size()), double(theirs.size()), 2);
  int delay = 0;
  EXPECT_GE(signalToNoise(theirs, secondSound, 1, 64, &delay), 40.0) << "the 880 Hz track";
}

TEST_F(DecoderSound, StartPositions) {
  // At 96 kHz the frames skipped to the start position are counted at the exact rate, which the
  // description's 16.16 field cannot hold.
  for (const auto& [file, bitExact] : {std::pair{"sound_only_s16le.mov", true}, {"pcm_s24le_96k.mov", false}}) {
    SCOPED_TRACE(file);
    const std::string path = fixturePath(file);
    const std::vector<int16_t> whole = ffmpegSound(path, 1);
    Session inside(decoder, path, 0.5);
    ASSERT_EQ(inside.openResult, ORVA_OK);
    std::vector<int16_t> fromHalf;
    readAllSound(inside.s, fromHalf);
    const std::vector<int16_t> tail(whole.begin() + 22050, whole.end());
    if (bitExact) {
      EXPECT_TRUE(fromHalf == tail);
    } else {
      ASSERT_NEAR(double(fromHalf.size()), double(tail.size()), 2);
      int delay = 0;
      EXPECT_GE(signalToNoise(tail, fromHalf, 1, 64, &delay), 40.0);
      EXPECT_EQ(delay, 0);
    }
  }

  // The sound of this movie starts 0.5 s into it: a start before that reads it from its start.
  const std::string late = fixturePath("delayed_sound.mov");
  Session early(decoder, late, 0.2);
  ASSERT_EQ(early.openResult, ORVA_OK);
  ASSERT_EQ(early.s->ReadAudio(early.s), ORVA_OK);
  EXPECT_NEAR(early.s->GetAudioTime(early.s), 0.5, 0.001) << "times are movie times: the track's offset counts";
  Session after(decoder, late, 1.0);
  ASSERT_EQ(after.s->ReadAudio(after.s), ORVA_OK);
  EXPECT_NEAR(after.s->GetAudioTime(after.s), 1.0, 0.001);
}

// Sound positions past 2^31 frames (13 h 31 min at 44100 Hz), on tables that need no data: a
// mono 16-bit track of 48700 chunks of one second, each the same second of a tone.
TEST_F(DecoderSound, PositionsPastTwoToThe31Frames) {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kChunks = 48700;  // 2147670000 frames
  std::vector<uint8_t> second(kRate * 2);
  std::vector<int16_t> tone(kRate);
  for (uint32_t i = 0; i < kRate; ++i) {
    tone[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 441.0 * i / kRate)));
    second[2 * i] = uint8_t(tone[i]);
    second[2 * i + 1] = uint8_t(uint16_t(tone[i]) >> 8);
  }
  AtomBuilder description;
  description.u32(36)
      .fourCC("sowt")  // entry size, format
      .zeros(6)
      .u16(1)  // reserved, data reference index
      .u16(0)
      .u16(0)
      .u32(0)  // version, revision, vendor
      .u16(1)
      .u16(16)  // channels, sample size
      .u16(0)
      .u16(0)             // compression ID, packet size
      .u32(kRate << 16);  // sample rate, 16.16
  CraftedTrack track;
  track.handlerType = orva::platform::fourCC("soun");
  track.mediaTimeScale = kRate;
  track.mediaDuration = uint64_t(kRate) * kChunks;
  auto& samples = track.samples;
  samples.descriptions.push_back({orva::platform::fourCC("sowt"), 1, description.build()});
  samples.sampleCount = kRate * kChunks;
  samples.constantSampleSize = 2;
  samples.timeToSample = {{samples.sampleCount, 1}};
  samples.sampleToChunk = {{1, kRate, 1}};
  samples.chunkOffsets.assign(kChunks, kCraftedMediaDataOffset);
  CraftedMovie crafted;
  crafted.timeScale = kRate;
  crafted.duration = track.mediaDuration;
  crafted.tracks.push_back(track);
  const std::string path = writeFileBytes(scratchDirectory("DecoderSound.PositionsPastTwoToThe31Frames"), "long.mov",
                                          movieFile(movieAtom(crafted), second));
  // From 2 s before the 2^31st frame, and from 1 s after it, to the end.
  for (const double start : {48694.0, 48697.0}) {
    SCOPED_TRACE(start);
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    EXPECT_DOUBLE_EQ(movie.streamInfo().duration, double(kChunks));
    ASSERT_EQ(movie.s->Seek(movie.s, start), ORVA_OK);
    std::vector<int16_t> ours;
    EXPECT_EQ(readAllSound(movie.s, ours), ORVA_ERR_END_OF_STREAM);
    ASSERT_EQ(ours.size(), size_t(kChunks - start) * kRate);
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], tone[i % kRate]) << "frame " << i;
  }
}

TEST_F(DecoderSound, SeekThenRead) {
  const std::string path = fixturePath("av_mpeg4_s16le.mov");
  const std::vector<int16_t> whole = ffmpegSound(path, 1);
  Session movie(decoder, path);
  ASSERT_EQ(movie.openResult, ORVA_OK);
  std::vector<int16_t> first;
  ASSERT_EQ(readAllSound(movie.s, first), ORVA_ERR_END_OF_STREAM);
  // Positions are truncated to whole sound frames: at 1.250015 s, 55125.66 frames, reading
  // starts at frame 55125.
  for (double t : {1.25, 0.0, 1.9, 1.250015}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(movie.s->Seek(movie.s, t), ORVA_OK);
    std::vector<int16_t> again;
    EXPECT_EQ(readAllSound(movie.s, again), ORVA_ERR_END_OF_STREAM) << "readable again after the end";
    const size_t skip = size_t(t * 44100);
    ASSERT_EQ(again.size(), whole.size() - skip);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin() + long(skip)));
  }
  ASSERT_EQ(movie.s->Seek(movie.s, 1.0), ORVA_OK);
  ASSERT_EQ(movie.s->ReadAudio(movie.s), ORVA_OK);
  EXPECT_NEAR(movie.s->GetAudioTime(movie.s), 1.0, 0.001) << "the first chunk after a seek starts at the seek time";
}

// Edit lists written into the sound track of a fixture (movie time scale 1000): the sound starts
// after all its leading empty edits together, and it is the whole sound of the track.
TEST_F(DecoderSound, LeadingEmptyEditsPlaceTheSound) {
  using Edit = orva::platform::container::Edit;
  constexpr int32_t kRate1 = 0x00010000;
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    double start;
  };
  const Case cases[] = {
      {"one empty edit", {{500, -1, kRate1}, {2000, 0, kRate1}}, 0.5},
      {"two empty edits", {{200, -1, kRate1}, {300, -1, kRate1}, {2000, 0, kRate1}}, 0.5},
      {"three empty edits", {{100, -1, kRate1}, {150, -1, kRate1}, {450, -1, kRate1}, {2000, 0, kRate1}}, 0.7},
  };
  const std::vector<int16_t> whole = ffmpegSound(fixturePath("av_mpeg4_s16le.mov"), 1);
  const std::string dir = scratchDirectory("DecoderSound.LeadingEmptyEditsPlaceTheSound");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session movie(decoder, editedFixture("av_mpeg4_s16le.mov", orva::platform::fourCC("soun"), c.edits, dir,
                                         "edited" + std::to_string(row++) + ".mov"));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<int16_t> ours;
    std::vector<SoundChunk> chunks;
    EXPECT_EQ(readAllSound(movie.s, ours, &chunks), ORVA_ERR_END_OF_STREAM);
    ASSERT_FALSE(chunks.empty());
    EXPECT_NEAR(chunks[0].time, c.start, 0.001);
    EXPECT_TRUE(ours == whole) << ours.size() << " samples against " << whole.size();
  }
}

// The sound stops where the track's edits stop playing its media, as a player stops it with the
// movie, not at the end of the media: an edit shorter than the sound, one that plays a part from
// the middle, and AAC whose edit leaves out the encoder's priming (1024 frames before the 2 s it
// plays).
TEST_F(DecoderSound, EditsEndTheSound) {
  using Edit = orva::platform::container::Edit;
  constexpr int32_t kRate1 = 0x00010000;
  struct Case {
    const char* what;
    const char* fixture;
    std::vector<Edit> edits;  // none: the fixture's own
    size_t firstFrame;        // of ffmpeg's decode of the whole media
    size_t frames;            // at 44100 Hz
  };
  const Case cases[] = {
      {"an edit shorter than the sound", "av_mpeg4_s16le.mov", {{1200, 0, kRate1}}, 0, 52920},
      {"a part from the middle", "av_mpeg4_s16le.mov", {{800, 22050, kRate1}}, 22050, 35280},
      {"AAC as ffmpeg writes it", "aac_stereo.mov", {}, 0, 88200},
  };
  const std::string dir = scratchDirectory("DecoderSound.EditsEndTheSound");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.edits.empty() ? fixturePath(c.fixture)
                                             : editedFixture(c.fixture, orva::platform::fourCC("soun"), c.edits, dir,
                                                             "edited" + std::to_string(row++) + ".mov");
    Session movie(decoder, path);
    ASSERT_EQ(movie.openResult, ORVA_OK);
    const int channels = movie.audioDataFormat().channels;
    std::vector<int16_t> ours;
    EXPECT_EQ(readAllSound(movie.s, ours), ORVA_ERR_END_OF_STREAM);
    EXPECT_NEAR(double(ours.size() / size_t(channels)), double(c.frames), 1.0);
    if (c.edits.empty()) continue;  // AAC: the length is what this row is about
    const std::vector<int16_t> whole = ffmpegSound(fixturePath(c.fixture), channels);
    ASSERT_GE(whole.size(), (c.firstFrame + c.frames) * size_t(channels));
    const auto from = whole.begin() + long(c.firstFrame) * channels;
    EXPECT_TRUE(ours.size() == c.frames * size_t(channels) && std::equal(ours.begin(), ours.end(), from));
  }
}

// A seek in compressed sound (packets of 1024 frames at 48 kHz, resampled) gives what a decode
// from the start gives from that time on: the run-up before the position is decoded and dropped.
TEST_F(DecoderSound, SeekInCompressedSound) {
  struct Case {
    const char* file;
    int channels;
  };
  for (const Case& c : {Case{"aac_stereo.mov", 2}, Case{"ima4_stereo.mov", 2}, Case{"mp3.mov", 1}}) {
    for (double t : {0.7, 1.3}) {
      SCOPED_TRACE(testing::Message() << c.file << " at " << t);
      const std::string path = fixturePath(c.file);
      Session movie(decoder, path);
      ASSERT_EQ(movie.openResult, ORVA_OK);
      ASSERT_EQ(movie.s->Seek(movie.s, t), ORVA_OK);
      std::vector<int16_t> ours;
      readAllSound(movie.s, ours);
      char seekOption[32];
      std::snprintf(seekOption, sizeof seekOption, "-ss %.3f ", t);
      const std::vector<int16_t> theirs = ffmpegSound(path, c.channels, seekOption);
      int delay = 0;
      const double snr = signalToNoise(theirs, ours, c.channels, 8, &delay);
      EXPECT_GE(snr, 40.0);
      EXPECT_LE(std::abs(delay), 1) << "the sound starts at the seek time";
    }
  }
}

}  // namespace
