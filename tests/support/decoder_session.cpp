/*
 * Runs the plug-in's decoder sessions for tests and measures the sound they return. The fixture
 * starts the core and fetches the decoder type that a Session then opens; the Session owns the
 * resulting handle. Sound is read chunk by chunk into one interleaved 16-bit buffer, which can
 * then be aligned with a reference and scored.
 */
#include "decoder_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "test_paths.h"

namespace orva::test {

void CoreDecoderTest::SetUp() {
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  dir = scratchDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A Session local to the test body is already destroyed when this runs.
void CoreDecoderTest::TearDown() { ORVA_Deinit(); }

Session::Session(const ORVA_DecoderType* type, const std::string& path, double startSeconds, int32_t pixelFormat) {
  const std::u16string wide = utf16(path);
  openResult = type->Open(type, &s, wide.c_str(), pixelFormat, startSeconds);
  // A null s keeps the destructor from destroying a session that never opened. The format getters
  // use s unchecked, so a test must look at openResult first.
  if (openResult != ORVA_OK) s = nullptr;
}

Session::~Session() {
  if (s) s->Destroy(s);
}

ORVA_StreamInfo Session::streamInfo() const {
  ORVA_StreamInfo info{};
  s->GetStreamInfo(s, &info);
  return info;
}

ORVA_AudioFormat Session::audioDataFormat() const {
  ORVA_AudioFormat format{};
  s->GetAudioDataFormat(s, &format);
  return format;
}

int32_t readAllSound(ORVA_DecoderSession* s, std::vector<int16_t>& samples, std::vector<SoundChunk>* chunks,
                     size_t maxSamples) {
  for (;;) {
    const int32_t result = s->ReadAudio(s);
    if (result != ORVA_OK) return result;
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    s->GetAudioData(s, &data, &bytes);
    if (chunks) chunks->push_back({s->GetAudioTime(s), bytes});
    const size_t before = samples.size();
    // Bytes become whole 16-bit samples, and an odd last byte is dropped: 5 bytes give 2 samples.
    samples.resize(before + size_t(bytes) / 2);
    std::memcpy(samples.data() + before, data, size_t(bytes) / 2 * 2);
    // The limit is tested after a whole chunk is appended, so samples may end up longer than
    // maxSamples. ORVA_OK here means the limit stopped the reading.
    if (samples.size() >= maxSamples) return ORVA_OK;
  }
}

namespace {

double snrAt(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels, long frames,
             int d) {
  double signal = 0, noise = 0;
  // Both f and f + d must stay inside the sound. With 100 frames, d = 3 compares frames 0 to 96
  // and d = -3 compares 3 to 99. A positive d means test runs late.
  for (long f = std::max(0L, long(-d)); f < frames && f + d < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const double r = reference[size_t(f * channels + c)];
      const double t = test[size_t((f + d) * channels + c)];
      signal += r * r;
      noise += (r - t) * (r - t);
    }
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

}  // namespace

double signalToNoise(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, int channels,
                     int maxDelay, int* delay) {
  const long frames = long(std::min(reference.size(), test.size()) / size_t(channels));
  // The delay is found on the first part of the sound, the ratio taken over all of it.
  const long window = std::min(frames, 16384L);
  double best = -1e9;
  int bestDelay = 0;
  for (int d = -maxDelay; d <= maxDelay; ++d) {
    const double snr = snrAt(reference, test, channels, window, d);
    // Delays are tried from -maxDelay upwards, so on a tie the lowest one is kept.
    if (snr > best) {
      best = snr;
      bestDelay = d;
    }
  }
  if (delay) *delay = bestDelay;
  return snrAt(reference, test, channels, frames, bestDelay);
}

}  // namespace orva::test
