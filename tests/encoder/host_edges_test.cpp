// Hosts at the edges of what the encoder takes: sound handed over in blocks of any length, rates
// and channel counts that Create must either write or refuse, and frame formats the type's
// AdjustVideoFormat makes acceptable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "encoder_run.h"
#include "ffprobe.h"
#include "heap_usage.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using HostEdgesTest = CoreEncoderTest;

// A different tone in every channel, so that channels swapped or shifted by a sample show.
std::vector<int16_t> channelTones(int32_t rate, int32_t channels, double seconds) {
  const auto frames = size_t(rate * seconds);
  std::vector<int16_t> samples(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c)
      samples[i * size_t(channels) + size_t(c)] =
          int16_t(9000 * std::sin(2 * M_PI * (300.0 + 170.0 * c) * double(i) / rate) / (1 + c % 3));
  return samples;
}

// Hands the host's sound over in blocks whose lengths repeat the pattern (0: as much as fits).
struct BlockSource {
  const std::vector<int16_t>* sound = nullptr;
  std::vector<int32_t> pattern;
  size_t offset = 0;
  size_t calls = 0;
};

int32_t ORVA_CALL blockSource(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  auto& source = *static_cast<BlockSource*>(user);
  const size_t total = source.sound->size() * sizeof(int16_t);
  const int32_t wanted = source.pattern.empty() ? 0 : source.pattern[source.calls % source.pattern.size()];
  ++source.calls;
  const size_t count = std::min({size_t(wanted > 0 ? wanted : capacity), size_t(capacity), total - source.offset});
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(source.sound->data()) + source.offset, count);
  source.offset += count;
  *written = int32_t(count);
  return 0;
}

// Writes a sound-only movie from the sound in blocks of the pattern; the result of Run.
int32_t writeInBlocks(const ORVA_EncoderType* encoder, const std::string& path, int32_t rate, int32_t channels,
                      double quality, const std::vector<int16_t>& sound, std::vector<int32_t> pattern) {
  const ORVA_EncodeFormat format = encodeFormat(0, 0, 0, 0, rate, channels, quality);
  ORVA_EncoderSession* session = nullptr;
  const int32_t created = encoder->Create(encoder, &session, utf16(path).c_str(), &format);
  if (created != ORVA_OK) return created;
  BlockSource source{&sound, std::move(pattern)};
  session->SetAudioSource(session, blockSource, &source);
  const int32_t result = session->Run(session);
  session->Destroy(session);
  return result;
}

TEST_F(HostEdgesTest, SoundInBlocksOfAnyLengthGivesTheTrackOfWholeBlocks) {
  struct Row {
    const char* what;
    int32_t rate, channels;
    double quality;
    std::vector<int32_t> pattern;
  };
  const Row rows[] = {
      {"two 1-byte blocks at the start, stereo IMA 4:1 at the host's rate", 44100, 2, 0.8, {1, 1, 0, 0, 0, 0, 0, 0}},
      {"1-byte blocks throughout", 44100, 2, 0.8, {1}},
      {"8 channels in 5-byte blocks", 44100, 8, 0.8, {5}},
      {"blocks of 7 and 3 bytes, resampled", 48000, 2, 0.4, {7, 3}},
      {"3-byte blocks mixed down to QDesign Music 2", 22050, 2, 0.18, {3}},
  };
  const double seconds = 0.25;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<int16_t> sound = channelTones(row.rate, row.channels, seconds);
    const std::string whole = dir + "/whole.mov", cut = dir + "/cut.mov";
    ASSERT_EQ(writeInBlocks(encoder, whole, row.rate, row.channels, row.quality, sound, {}), ORVA_OK);
    ASSERT_EQ(writeInBlocks(encoder, cut, row.rate, row.channels, row.quality, sound, row.pattern), ORVA_OK);
    const auto streams = probeStreams(cut);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(streams[0].number("duration"), seconds, 0.2);
    const std::vector<uint8_t> expected = ffmpegDecode(whole, "-f s16le");
    ASSERT_GT(expected.size(), size_t(seconds * 16000 * 2 / 2));
    EXPECT_TRUE(ffmpegDecode(cut, "-f s16le") == expected);
  }
}

}  // namespace
}  // namespace orva::test
