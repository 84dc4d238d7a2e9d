// Decoding real movies to 16-bit PCM at 44100 Hz, against ffmpeg's decode of the same file: one
// table over every sound format the fixtures and the corpus hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/runtime/client_layer.h"
#include "sound_harness.h"
#include "test_paths.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

// Decodes the sound track of each listed movie and measures it against ffmpeg's samples. A track's
// entry becomes a host description, that gives the packet geometry, the geometry cuts the file's
// data into blocks, and decodeBlocks feeds them to the converter. compareSound then reports the
// lag, the signal-to-noise ratio and whether the samples are identical. Each table row says which
// of the two standards applies. The constant below is the test's own value, distinct from noErr,
// for rows whose description has no extension to pass on.
constexpr pf::OSErr kNoWave = 1;  // the description has no "wave" extension to give

struct DecodeCase {
  const char* file;
  bool corpus;
  bool identical;        // only PCM kept at 44100 Hz: bit for bit
  pf::OSErr waveResult;  // what the converter answers to the description's "wave"
  pf::FourCC format;     // the description's format as handed out
};

// GoogleTest prints a parameter through this operator, so a failing row shows its file name and
// not the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.file; }

class SoundDecodeTest : public ::testing::TestWithParam<DecodeCase> {
 protected:
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

TEST_P(SoundDecodeTest, MatchesFfmpeg) {
  const DecodeCase& c = GetParam();
  if (c.corpus) ORVA_SKIP_WITHOUT_CORPUS();
  const std::string path = c.corpus ? corpusPath(c.file) : fixturePath(c.file);
  SoundTrack track;
  std::vector<uint8_t> fileBytes;
  ASSERT_TRUE(loadSoundTrack(path, track, fileBytes)) << path;

  std::vector<uint8_t> host;
  pf::formats::SoundPacketGeometry geometry;
  ASSERT_EQ(pf::formats::makeHostSoundDescription(track.entry, host), pf::formats::Result::ok);
  ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), geometry), pf::formats::Result::ok);
  EXPECT_EQ(pf::formats::sound_layout::readHost<pf::FourCC>(host.data() + 4), c.format);
  // A rate beyond 16.16 is exact only in the media's geometry, which the converter is then told
  // (as the decoder tells it the media's geometry).
  pf::formats::SoundPacketGeometry exact;
  ASSERT_EQ(pf::formats::soundGeometryOfEntry(track.entry, exact), pf::formats::Result::ok);
  const bool toldGeometry = exact.sampleRate > 65535.0;
  if (toldGeometry) geometry = exact;
  std::vector<SoundBlock> blocks;
  ASSERT_TRUE(soundBlocks(track, fileBytes, geometry, blocks));

  const pf::SoundBufferRecord source = sourceRecordOf(host);
  const int channels = source.channels;
  const DecodeRun run = decodeBlocks(source, &host, blocks, 24000, toldGeometry ? &geometry : nullptr);
  ASSERT_EQ(run.open, pf::err::noErr);
  EXPECT_EQ(run.wave, c.waveResult);
  ASSERT_EQ(run.sizes, pf::err::noErr);
  ASSERT_EQ(run.begin, pf::err::noErr);
  ASSERT_EQ(run.fill, pf::err::noErr);
  EXPECT_TRUE(run.guardIntact);
  EXPECT_TRUE(run.neverPastCapacity);
  ASSERT_FALSE(run.fills.empty());
  for (size_t i = 0; i + 1 < run.fills.size(); ++i) EXPECT_EQ(run.fills[i].flags, pf::kSoundOutputMore) << i;
  EXPECT_EQ(run.fills.back().flags, 0);
  EXPECT_EQ(run.afterLast.bytes, 0);
  EXPECT_EQ(run.afterLast.flags, 0);

  std::vector<int16_t> reference;
  ASSERT_TRUE(ffmpegDecode(path, channels, reference));
  const std::vector<int16_t> ours = asSamples(run.output);
  const Agreement agreement = compareSound(reference, ours, channels, 2048);
  const double referenceFrames = double(reference.size()) / channels;
  const double ourFrames = double(ours.size()) / channels;
  // One packet of the source, at the output rate, plus the resampler's delay.
  const double packetFrames = std::max<uint32_t>(geometry.framesPerPacket, 1) * 44100.0 / geometry.sampleRate;
  std::printf("%-52s frames ours %9.0f ffmpeg %9.0f lag %5d snr %6.1f dB%s\n", c.file, ourFrames, referenceFrames,
              agreement.lagFrames, agreement.snrDb, agreement.identical ? " (identical)" : "");
  if (c.identical) {
    EXPECT_TRUE(agreement.identical);
  } else {
    EXPECT_GE(agreement.snrDb, 40.0);
    EXPECT_LE(std::abs(ourFrames - referenceFrames), packetFrames + 64 + std::abs(agreement.lagFrames));
  }
}

const DecodeCase kDecodeCases[] = {
    // FFmpeg-made fixtures.
    {"pcm_u8_mono_22050.mov", false, false, kNoWave, pf::fourCC("raw ")},
    {"pcm_s8.mov", false, false, kNoWave, pf::fourCC("sowt")},
    {"av_png_s16be.mov", false, true, kNoWave, pf::fourCC("twos")},
    {"pcm_s24le.mov", false, true, pf::err::noErr, pf::fourCC("in24")},
    {"pcm_s24le_96k.mov", false, false, pf::err::unknownInfo, pf::fourCC("in24")},
    {"pcm_s16le_192k_stereo.mov", false, false, kNoWave, pf::fourCC("sowt")},
    {"pcm_s32be.mov", false, true, pf::err::noErr, pf::fourCC("in32")},
    {"pcm_f32be.mov", false, true, pf::err::noErr, pf::fourCC("fl32")},
    {"pcm_f64le.mov", false, true, pf::err::noErr, pf::fourCC("fl64")},
    {"alaw.mov", false, false, kNoWave, pf::fourCC("alaw")},
    {"ulaw.mov", false, false, kNoWave, pf::fourCC("ulaw")},
    {"ima4_stereo.mov", false, false, kNoWave, pf::fourCC("ima4")},
    {"aac_stereo.mov", false, false, pf::err::noErr, pf::fourCC("mp4a")},
    {"mp3.mov", false, false, kNoWave, pf::fourCC(".mp3")},
    {"alac.mov", false, false, pf::err::noErr, pf::fourCC("alac")},
    // Real movies of other programs.
    {"cb2k_a-ima41.mov", true, false, kNoWave, pf::fourCC("ima4")},
    {"cb2k_a-qdesignmusic.mov", true, false, pf::err::noErr, pf::fourCC("QDM2")},
    {"cb2k_a-uncompressed.mov", true, false, kNoWave, pf::fourCC("raw ")},
    {"mp4parser_quicktime3_sample_smc_pcm_s8.mov", true, false, kNoWave, pf::fourCC("twos")},
    {"ambulant_video-quicktime-pcm-animation-176x144.mov", true, false, kNoWave, pf::fourCC("sowt")},
    {"cb2k_sample.mov", true, false, pf::err::unknownInfo, pf::fourCC("Qclp")},
    {"mex_sample_mpeg4.mp4", true, false, pf::err::noErr, pf::fourCC("mp4a")},
    {"mediabunny_mpeg4-aac.mov", true, false, pf::err::noErr, pf::fourCC("mp4a")},
};

INSTANTIATE_TEST_SUITE_P(Files, SoundDecodeTest, ::testing::ValuesIn(kDecodeCases));

}  // namespace
}  // namespace orva::test
