/*
 * Runs one encode the way a host would and records what the encoder asked for. encodeMovie keeps a
 * RunState on its stack and registers its address with three callbacks: frameSource paints
 * pictures, audioSource hands over PCM, and progress samples the estimates and can cancel. All
 * three write to the EncodeOutcome that the state points to, so both objects must outlive the
 * session.
 */
#include "encoder_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "test_paths.h"

namespace orva::test {
namespace {

struct RunState {
  const EncodeInput* input = nullptr;
  EncodeOutcome* outcome = nullptr;
  ORVA_EncoderSession* session = nullptr;
  uint8_t* firstBuffer = nullptr;
  size_t soundOffset = 0;  // bytes of input->sound handed over
  int64_t progressCalls = 0;
};

int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession* session, uint8_t* frame, int32_t stride) {
  auto& r = *static_cast<RunState*>(user);
  auto& o = *r.outcome;
  if (session != r.session) o.userValuesRight = false;
  // Counted before the end test, so the last call, which returns 1, is in frameSourceCalls and has
  // its buffer checked too.
  if (o.frameSourceCalls++ == 0) {
    r.firstBuffer = frame;
    o.stride = stride;
  } else if (frame != r.firstBuffer || stride != o.stride) {
    o.bufferSteady = false;
  }
  if (o.framesGiven >= r.input->frames) return 1;
  const int32_t w = r.input->format.video.width, h = r.input->format.video.height;
  r.input->painter(o.framesGiven, frame, stride, w, h);
  // For 5 frames these are frames 0 and 2. With a single frame both indexes are 0, so middleFrame
  // stays empty.
  if (o.framesGiven == 0 || o.framesGiven == r.input->frames / 2) {
    std::vector<uint8_t>& keep = o.framesGiven == 0 ? o.firstFrame : o.middleFrame;
    keep.resize(size_t(w) * 3 * size_t(h));
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(keep.data() + size_t(y) * w * 3, frame + size_t(y) * stride, size_t(w) * 3);
  }
  ++o.framesGiven;
  return 0;
}

int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession* session, void* buffer, int32_t capacity,
                              int32_t* written) {
  auto& r = *static_cast<RunState*>(user);
  auto& o = *r.outcome;
  if (session != r.session) o.userValuesRight = false;
  ++o.audioSourceCalls;
  o.capacities.push_back(capacity);
  const size_t total = r.input->sound.size() * sizeof(int16_t);
  // soundOffset grows by no more than what is left, so the subtraction cannot wrap. With 10 bytes
  // and a capacity of 4, the calls give 4, 4, 2 and then 0, still with result 0.
  const size_t count = std::min<size_t>(size_t(capacity), total - r.soundOffset);
  if (count > 0) std::memcpy(buffer, reinterpret_cast<const uint8_t*>(r.input->sound.data()) + r.soundOffset, count);
  r.soundOffset += count;
  o.soundBytesGiven += int64_t(count);
  *written = int32_t(count);
  return 0;
}

int32_t ORVA_CALL progress(void* user, ORVA_EncoderSession* session) {
  auto& r = *static_cast<RunState*>(user);
  auto& o = *r.outcome;
  if (session != r.session) o.userValuesRight = false;
  double share = 0;
  int64_t size = 0;
  // The length of the whole input, not the current position: 88200 interleaved values at 2
  // channels and 44100 Hz make 1 second.
  const double seconds =
      r.input->format.videoEnabled
          ? double(r.input->frames) / r.input->format.video.frameRate
          : double(r.input->sound.size()) / (r.input->format.audio.channels * r.input->format.audio.sampleRate);
  session->GetProgress(session, &share, seconds);
  session->EstimateRunningSize(session, &size, seconds, 0);
  o.progress.push_back(share);
  o.runningSizes.push_back(size);
  // The counter is raised before the comparison and so starts at 1, which is why a
  // cancelAtProgressCall of 0 matches no call.
  return ++r.progressCalls == r.input->cancelAtProgressCall ? 0 : 1;
}

}  // namespace

void CoreEncoderTest::SetUp() {
  ASSERT_EQ(ORVA_Init(), ORVA_OK);
  ASSERT_EQ(ORVA_GetEncoderType(&encoder, 0), ORVA_OK);
  ASSERT_EQ(ORVA_GetDecoderType(&decoder, 0), ORVA_OK);
  // The process in the name: a full interop run and the suite may write side by side.
  dir = scratchDirectory(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                         std::to_string(getpid()));
}

void CoreEncoderTest::TearDown() { ORVA_Deinit(); }

void paintMovingScene(int64_t index, uint8_t* frame, int32_t stride, int32_t width, int32_t height) {
  const double t = double(index);
  // Seeding from the index makes a frame depend only on its number and size, so the same picture
  // can be painted again.
  uint32_t noise = uint32_t(index) * 2654435761u + 1;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = frame + size_t(y) * size_t(stride);
    for (int32_t x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      double r = 110 + 90 * std::sin(6.0 * u + t * 0.05), g = 100 + 80 * std::cos(5.0 * v - t * 0.04),
             b = 120 + 60 * std::sin(4.0 * (u + v) + t * 0.03);
      // Two discs that move across the picture.
      const double cx = 0.5 + 0.35 * std::sin(t * 0.07), cy = 0.5 + 0.3 * std::cos(t * 0.05);
      // Distances are shares of the width and height: 0.02 means a radius of about 0.14. The
      // second disc covers the first where they meet.
      if ((u - cx) * (u - cx) + (v - cy) * (v - cy) < 0.02) r = 230, g = 60, b = 40;
      const double dx = 0.3 + 0.2 * std::cos(t * 0.09), dy = 0.6 + 0.2 * std::sin(t * 0.11);
      if ((u - dx) * (u - dx) + (v - dy) * (v - dy) < 0.01) r = 30, g = 200, b = 90;
      noise = noise * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so grain runs from -8 to 7 and shifts all three colours
      // alike. With the colours above, the results stay between 12 and 237.
      const double grain = double(int(noise >> 28) - 8);
      row[x * 3] = uint8_t(std::clamp(r + grain, 0.0, 255.0));
      row[x * 3 + 1] = uint8_t(std::clamp(g + grain, 0.0, 255.0));
      row[x * 3 + 2] = uint8_t(std::clamp(b + grain, 0.0, 255.0));
    }
  }
}

EncodeOutcome encodeMovie(const ORVA_EncoderType* encoder, const std::string& path, const EncodeInput& input) {
  EncodeOutcome outcome;
  std::u16string wide;
  // Each byte becomes one UTF-16 unit, which suits ASCII paths only.
  for (char c : path) wide += char16_t(uint8_t(c));
  RunState state;
  state.input = &input;
  state.outcome = &outcome;
  outcome.createResult = encoder->Create(encoder, &state.session, wide.c_str(), &input.format);
  // runResult keeps its initial ORVA_ERR_FAILED here, and Destroy is not called.
  if (outcome.createResult != ORVA_OK) return outcome;
  ORVA_EncoderSession* s = state.session;
  s->SetFrameSource(s, frameSource, &state);
  s->SetAudioSource(s, audioSource, &state);
  s->SetProgressCallback(s, progress, &state);
  outcome.runResult = s->Run(s);
  const double seconds = input.format.videoEnabled ? double(input.frames) / input.format.video.frameRate : 1.0;
  s->EstimateRunningSize(s, &outcome.finalRunningSize, seconds, 0);
  s->Destroy(s);
  return outcome;
}

ORVA_EncodeFormat encodeFormat(int32_t width, int32_t height, double frameRate, double videoQuality, int32_t sampleRate,
                               int32_t channels, double audioQuality) {
  ORVA_EncodeFormat format{};
  format.video = ORVA_VideoFormat{width, height, frameRate, 1.0};
  format.pixelFormat = 1;
  format.audio = ORVA_AudioFormat{sampleRate, channels, 16};
  format.videoQuality = videoQuality;
  format.audioQuality = audioQuality;
  // A width or sample rate of 0 turns that side off, so a format can be picture only or sound
  // only.
  format.videoEnabled = width > 0 ? 1 : 0;
  format.audioEnabled = sampleRate > 0 ? 1 : 0;
  return format;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Empty input or differing sizes score 0, the bad end of the scale. A difference of 5 in every
  // byte gives an mse of 25 and about 34.15 dB.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orva::test
