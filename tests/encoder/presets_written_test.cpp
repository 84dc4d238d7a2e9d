// What each audio preset writes, read back by ffprobe from the written movie: its codec, rate,
// channels and packet bytes by the formats' own arithmetic, and the QDesign description laid out
// byte for byte as in a movie the QuickTime runtime wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "encoder_run.h"
#include "ffprobe.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using PresetsWritten = CoreEncoderTest;

std::vector<int16_t> stereoTone(int32_t rate, double seconds) {
  std::vector<int16_t> samples(size_t(rate * seconds) * 2);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const auto value = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / rate));
    samples[2 * i] = value;
    samples[2 * i + 1] = int16_t(value / 2);
  }
  return samples;
}

// The bytes of a movie from the first occurrence of the code to count bytes on; empty when absent.
std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& file, const char* code, size_t count) {
  const auto at = std::search(file.begin(), file.end(), code, code + 4);
  if (at == file.end() || size_t(file.end() - at) < count) return {};
  return std::vector<uint8_t>(at, at + std::ptrdiff_t(count));
}

TEST_F(PresetsWritten, EachPresetWritesItsCodecRateChannelsAndPackets) {
  struct Row {
    double quality;
    const char* codec;
    int32_t rate;
    int32_t channels;
    int32_t bitRate;  // QDesign Music 2: the stream's rate; IMA 4:1 follows from the rate
  };
  const Row rows[] = {
      {0.04, "qdm2", 16000, 1, 10000},    {0.08, "qdm2", 16000, 1, 12000},    {0.12, "qdm2", 16000, 1, 16000},
      {0.15, "qdm2", 22050, 1, 20000},    {0.18, "qdm2", 22050, 1, 24000},    {0.23, "qdm2", 22050, 1, 32000},
      {0.27, "qdm2", 22050, 1, 40000},    {0.3, "qdm2", 22050, 1, 48000},     {0.4, "adpcm_ima_qt", 22050, 2, 0},
      {0.5, "adpcm_ima_qt", 32000, 2, 0}, {0.8, "adpcm_ima_qt", 44100, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.quality);
    const std::string path = dir + "/preset.mov";
    EncodeInput input;
    input.format = encodeFormat(0, 0, 0, 0, 44100, 2, row.quality);
    input.sound = stereoTone(44100, 1.0);
    ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].text("codec_name"), row.codec);
    EXPECT_EQ(streams[0].integer("sample_rate"), row.rate);
    EXPECT_EQ(streams[0].integer("channels"), row.channels);
    const auto packets = probePackets(path, "a:0");
    ASSERT_GT(packets.size(), 2u);
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
      const long long frames = std::llround(packets[i].number("duration_time") * row.rate);
      // QDesign: 2048 samples a packet, of bit rate x 2048 / (8 x rate) bytes rounded down to an
      // even number; IMA 4:1: 34 bytes for each 64 frames of each channel.
      const long long bytes =
          row.bitRate > 0 ? ((long long)row.bitRate * 2048 / (8 * row.rate)) / 2 * 2 : frames / 64 * 34 * row.channels;
      if (row.bitRate > 0) {
        EXPECT_EQ(frames, 2048) << "packet " << i;
      }
      EXPECT_EQ(packets[i].integer("size"), bytes) << "packet " << i;
    }
  }
}

// The 24 kbit/s preset against a movie of the same rate and bit rate the QuickTime runtime wrote:
// the same 'wave' extension ('frma', the 36-byte 'QDCA' of the stream's parameters and block
// size, the terminator).
TEST_F(PresetsWritten, QdesignExtensionIsLaidOutAsTheRuntimeLaysItOut) {
  ORVA_SKIP_WITHOUT_CORPUS();
  const std::vector<uint8_t> stored = readFileBytes(corpusDirectory() + "/cb2k_a-qdesignmusic.mov");
  const std::string path = dir + "/qdesign.mov";
  EncodeInput input;
  input.format = encodeFormat(0, 0, 0, 0, 22050, 1, 0.18);
  input.sound = std::vector<int16_t>(22050, 0);
  ASSERT_EQ(encodeMovie(encoder, path, input).runResult, ORVA_OK);
  const std::vector<uint8_t> written = readFileBytes(path);
  // From the code of 'frma': its code and format (8 bytes), 'QDCA' (36), the terminator (8).
  const std::vector<uint8_t> theirs = bytesAt(stored, "frma", 8 + 36 + 8);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(bytesAt(written, "frma", theirs.size()), theirs);
}

}  // namespace
}  // namespace orva::test
