// Hosts at the edges of what the encoder takes: sound handed over in blocks of any length, rates
// and channel counts that Create must either write or refuse, frame formats the type's
// AdjustVideoFormat makes acceptable, misuse from inside the callbacks, and paths Create cannot
// or must not write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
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

namespace orva::test {
namespace {

// The most heap memory in use seen by any callback of the run, above what was in use before it.
struct HeapWatch {
  size_t before = heapBytesInUse();
  size_t peak = 0;
  void look() { peak = std::max(peak, heapBytesInUse() - std::min(before, heapBytesInUse())); }
};

struct WatchedRun {
  const std::vector<int16_t>* sound = nullptr;
  size_t offset = 0;
  int64_t framesLeft = 0;
  HeapWatch heap;
};

int32_t ORVA_CALL watchedFrames(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  auto& run = *static_cast<WatchedRun*>(user);
  run.heap.look();
  if (run.framesLeft-- <= 0) return 1;
  std::memset(frame, 0x80, size_t(stride));
  return 0;
}

int32_t ORVA_CALL watchedSound(void* user, ORVA_EncoderSession*, void* buffer, int32_t capacity, int32_t* written) {
  auto& run = *static_cast<WatchedRun*>(user);
  run.heap.look();
  const size_t count = std::min(size_t(capacity), run.sound->size() * 2 - run.offset);
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(run.sound->data()) + run.offset, count);
  run.offset += count;
  *written = int32_t(count);
  return 0;
}

ORVA_EncodeFormat withVideo(int32_t width, int32_t height, double frameRate) {
  return encodeFormat(width, height, frameRate, 0.5);
}
ORVA_EncodeFormat withSound(int32_t rate, int32_t channels, double quality = 0.8) {
  return encodeFormat(0, 0, 0, 0, rate, channels, quality);
}

// Every format Create takes is written whole, and each one it cannot write is refused at once.
TEST_F(HostEdgesTest, CreateTakesOnlyWhatRunWrites) {
  struct Row {
    const char* what;
    ORVA_EncodeFormat format;
    int32_t created;
    int64_t frames = 0;       // given by the frame source
    double soundSeconds = 0;  // of host sound given
  };
  const Row rows[] = {
      {"96 kHz stereo", withSound(96000, 2), ORVA_OK, 0, 0.5},
      {"192 kHz mono to QDesign Music 2", withSound(192000, 1, 0.18), ORVA_OK, 0, 0.5},
      {"the highest host rate, 10 MHz", withSound(10000000, 1), ORVA_OK, 0, 0.05},
      {"above the highest host rate", withSound(10000001, 1), ORVA_ERR_BAD_PARAMETER},
      {"1 Hz", withSound(1, 1), ORVA_OK, 0, 40.0},
      {"2 Hz stereo to QDesign Music 2", withSound(2, 2, 0.04), ORVA_OK, 0, 20.0},
      {"9 Hz", withSound(9, 2), ORVA_OK, 0, 5.0},
      {"0 Hz", withSound(0, 1), ORVA_ERR_BAD_PARAMETER},
      {"a negative rate", withSound(-44100, 1), ORVA_ERR_BAD_PARAMETER},
      {"16 channels", withSound(44100, 16), ORVA_OK, 0, 0.2},
      {"24 channels", withSound(44100, 24, 0.18), ORVA_OK, 0, 0.2},
      // Counts with no default layout to mix down from (libavutil 57 has them for 1-8, 16, 24).
      {"9 channels", withSound(44100, 9), ORVA_ERR_BAD_PARAMETER},
      {"10 channels", withSound(44100, 10), ORVA_ERR_BAD_PARAMETER},
      {"12 channels", withSound(44100, 12), ORVA_ERR_BAD_PARAMETER},
      {"32 channels", withSound(44100, 32), ORVA_ERR_BAD_PARAMETER},
      {"64 channels", withSound(44100, 64), ORVA_ERR_BAD_PARAMETER},
      {"65537 channels, 1 in 16 bits", withSound(44100, 65537), ORVA_ERR_BAD_PARAMETER},
      {"no channels", withSound(44100, 0), ORVA_ERR_BAD_PARAMETER},
      {"frames 8191 wide", withVideo(8191, 16, 25), ORVA_OK, 2},
      {"frames 8191 high", withVideo(16, 8191, 25), ORVA_OK, 2},
      {"frames 8192 wide", withVideo(8192, 16, 25), ORVA_ERR_BAD_PARAMETER},
      {"frames 8191 x 8191, beyond the compressed-frame buffer", withVideo(8191, 8191, 25), ORVA_ERR_BAD_PARAMETER},
      {"frames 8192 high", withVideo(16, 8192, 25), ORVA_ERR_BAD_PARAMETER},
      {"frames 32767 wide", withVideo(32767, 16, 25), ORVA_ERR_BAD_PARAMETER},
      {"frames 0 wide", withVideo(0, 16, 25), ORVA_ERR_BAD_PARAMETER},
      {"1000 frames a second", withVideo(32, 32, 1000), ORVA_OK, 3},
      {"above 1000 frames a second", withVideo(32, 32, 1000.5), ORVA_ERR_BAD_PARAMETER},
      {"a frame every 1000 seconds", withVideo(32, 32, 0.001), ORVA_OK, 2},
      {"no frame rate", withVideo(32, 32, std::nan("")), ORVA_ERR_BAD_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir + "/edge.mov";
    std::remove(path.c_str());
    ORVA_EncoderSession* session = nullptr;
    const int32_t created = encoder->Create(encoder, &session, utf16(path).c_str(), &row.format);
    EXPECT_EQ(created, row.created);
    if (created != ORVA_OK || row.created != ORVA_OK) {
      if (created == ORVA_OK) session->Destroy(session);
      EXPECT_EQ(std::filesystem::exists(path), created == ORVA_OK);
      continue;
    }
    const ORVA_AudioFormat& audio = row.format.audio;
    const std::vector<int16_t> sound(size_t(audio.sampleRate * row.soundSeconds) * size_t(std::max(audio.channels, 0)),
                                     3000);
    WatchedRun run;
    run.sound = &sound;
    run.framesLeft = row.frames;
    session->SetFrameSource(session, watchedFrames, &run);
    session->SetAudioSource(session, watchedSound, &run);
    EXPECT_EQ(session->Run(session), ORVA_OK);
    session->Destroy(session);
    // Memory stays within a small bound at every rate and size.
    EXPECT_LT(run.heap.peak, size_t(64) << 20);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    if (row.frames > 0) {
      EXPECT_EQ(streams[0].integer("nb_frames"), row.frames);
    } else {
      EXPECT_NEAR(streams[0].number("duration"), row.soundSeconds, 0.15);
    }
  }
}

// A pixel aspect that is not a positive finite number is taken as square, and the sizes that come
// out are ones Create takes.
TEST_F(HostEdgesTest, AdjustedVideoFormatsAreOnesCreateTakes) {
  struct Row {
    ORVA_VideoFormat given;
    int32_t width, height;  // after the adjustment
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {{720, 576, 25, 1.0926}, 786, 576},
      {{720, 480, 25, 0.9}, 720, 534},
      {{321, 241, 25, 1.0}, 322, 242},
      {{640, 480, 25, 0.0}, 640, 480},
      {{640, 480, 25, -1.0}, 640, 480},
      {{640, 480, 25, std::nan("")}, 640, 480},
      {{640, 480, 25, inf}, 640, 480},
      {{640, 480, 25, -inf}, 640, 480},
      {{640, 480, 25, 1e12}, 8190, 480},
      {{640, 480, 25, 1e-12}, 640, 8190},
      // Too large for the video pass's buffer: the largest size that fits, of the same shape.
      {{8191, 8191, 25, 1.0}, 6654, 6654},
      {{8000, 6000, 25, 1.0}, 7684, 5760},
      {{0, -480, 25, 1.0}, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.given.width) + "x" + std::to_string(row.given.height) + " aspect " +
                 std::to_string(row.given.pixelAspect));
    ORVA_VideoFormat adjusted = row.given;
    ASSERT_EQ(encoder->AdjustVideoFormat(encoder, &adjusted), ORVA_OK);
    EXPECT_EQ(adjusted.width, row.width);
    EXPECT_EQ(adjusted.height, row.height);
    EXPECT_EQ(adjusted.pixelAspect, 1.0);
    EXPECT_EQ(adjusted.frameRate, row.given.frameRate);
    ORVA_EncodeFormat format = withVideo(adjusted.width, adjusted.height, adjusted.frameRate);
    format.video = adjusted;
    ORVA_EncoderSession* session = nullptr;
    EXPECT_EQ(encoder->Create(encoder, &session, utf16(dir + "/adjusted.mov").c_str(), &format), ORVA_OK);
    if (session != nullptr) session->Destroy(session);
  }
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// A host that misuses the session from inside its own callbacks, at its second call of one of them.
enum class Misuse { destroy, nullFrameSource, nullAudioSource, run };
enum class Inside { frameSource, audioSource, progress };

struct MisusingHost {
  Misuse misuse;
  Inside inside;
  int64_t frames = 0, calls = 0;
  size_t soundBytes = 0;
  int32_t answer = 1;  // what the misused slot answered
};

void misuseFrom(MisusingHost& host, Inside where, ORVA_EncoderSession* session) {
  if (host.inside != where || ++host.calls != 2) return;
  switch (host.misuse) {
    case Misuse::destroy:
      session->Destroy(session);
      host.answer = ORVA_OK;
      break;
    case Misuse::nullFrameSource: host.answer = session->SetFrameSource(session, nullptr, nullptr); break;
    case Misuse::nullAudioSource: host.answer = session->SetAudioSource(session, nullptr, nullptr); break;
    case Misuse::run: host.answer = session->Run(session); break;
  }
}

int32_t ORVA_CALL misusedFrames(void* user, ORVA_EncoderSession* session, uint8_t* frame, int32_t stride) {
  auto& host = *static_cast<MisusingHost*>(user);
  misuseFrom(host, Inside::frameSource, session);
  if (host.frames >= 10) return 1;
  paintMovingScene(host.frames++, frame, stride, 64, 48);
  return 0;
}

int32_t ORVA_CALL misusedSound(void* user, ORVA_EncoderSession* session, void* buffer, int32_t capacity,
                               int32_t* written) {
  auto& host = *static_cast<MisusingHost*>(user);
  misuseFrom(host, Inside::audioSource, session);
  const size_t count = std::min(size_t(capacity), 22050 - host.soundBytes);  // half a second of mono
  std::memset(buffer, 0x21, count);
  host.soundBytes += count;
  *written = int32_t(count);
  return 0;
}

int32_t ORVA_CALL misusedProgress(void* user, ORVA_EncoderSession* session) {
  misuseFrom(*static_cast<MisusingHost*>(user), Inside::progress, session);
  return 1;
}

// While Run is on the stack, the slots that would pull the session or its sources from under it
// change nothing (the source slots still answer their one answer, ORVA_OK; Destroy does nothing;
// Run answers ORVA_ERR_FAILED), and the run writes the whole movie.
TEST_F(HostEdgesTest, MisuseFromInsideCallbacksChangesNothing) {
  struct Row {
    const char* what;
    Misuse misuse;
    Inside inside;
    int32_t answer;
  };
  const Row rows[] = {
      {"Destroy in the frame source", Misuse::destroy, Inside::frameSource, ORVA_OK},
      {"Destroy in the audio source", Misuse::destroy, Inside::audioSource, ORVA_OK},
      {"Destroy in the progress callback", Misuse::destroy, Inside::progress, ORVA_OK},
      {"no frame source, from the frame source", Misuse::nullFrameSource, Inside::frameSource, ORVA_OK},
      {"no frame source, from the progress callback", Misuse::nullFrameSource, Inside::progress, ORVA_OK},
      {"no audio source, from the audio source", Misuse::nullAudioSource, Inside::audioSource, ORVA_OK},
      {"Run again, from the progress callback", Misuse::run, Inside::progress, ORVA_ERR_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir + "/misused.mov";
    const ORVA_EncodeFormat format = encodeFormat(64, 48, 25, 0.5, 22050, 1, 0.8);
    ORVA_EncoderSession* session = nullptr;
    ASSERT_EQ(encoder->Create(encoder, &session, utf16(path).c_str(), &format), ORVA_OK);
    MisusingHost host{row.misuse, row.inside};
    session->SetFrameSource(session, misusedFrames, &host);
    session->SetAudioSource(session, misusedSound, &host);
    session->SetProgressCallback(session, misusedProgress, &host);
    EXPECT_EQ(session->Run(session), ORVA_OK);
    EXPECT_EQ(host.answer, row.answer);
    // The session is still the host's to end.
    session->Destroy(session);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].integer("nb_frames"), 10);
    EXPECT_NEAR(streams[1].number("duration"), 0.5, 0.01);
  }
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

ORVA_EncodeFormat smallMovie() { return encodeFormat(64, 48, 25, 0.5); }

// Runs a session whose frame source gives ten frames.
int32_t ORVA_CALL tenFrames(void* user, ORVA_EncoderSession*, uint8_t* frame, int32_t stride) {
  auto& given = *static_cast<int64_t*>(user);
  if (given >= 10) return 1;
  paintMovingScene(given++, frame, stride, 64, 48);
  return 0;
}

TEST_F(HostEdgesTest, CreateOnAFifoAnswersAtOnce) {
  const std::string path = dir + "/fifo.mov";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto created = std::async(std::launch::async, [&] {
    ORVA_EncoderSession* session = nullptr;
    const ORVA_EncodeFormat format = smallMovie();
    return encoder->Create(encoder, &session, utf16(path).c_str(), &format);
  });
  const bool answered = created.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "Create waited for a reader of the FIFO";
  if (!answered) {
    // A reader lets a Create that waits go on, so that the test ends.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    created.wait();
    if (reader >= 0) close(reader);
  }
  EXPECT_EQ(created.get(), ORVA_ERR_CREATE_FILE);
}

TEST_F(HostEdgesTest, ASecondCreateOnAPathBeingWrittenIsRefusedAndTheFirstMovieIsWhole) {
  const std::string path = dir + "/shared.mov";
  const ORVA_EncodeFormat format = smallMovie();
  ORVA_EncoderSession* first = nullptr;
  ASSERT_EQ(encoder->Create(encoder, &first, utf16(path).c_str(), &format), ORVA_OK);
  int64_t given = 0;
  first->SetFrameSource(first, tenFrames, &given);
  ORVA_EncoderSession* second = nullptr;
  EXPECT_EQ(encoder->Create(encoder, &second, utf16(path).c_str(), &format), ORVA_ERR_CREATE_FILE);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(first->Run(first), ORVA_OK);
  const auto streams = probeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].integer("nb_frames"), 10);
  // The run closed the file: the path may be written again.
  EXPECT_EQ(encoder->Create(encoder, &second, utf16(path).c_str(), &format), ORVA_OK);
  if (second != nullptr) second->Destroy(second);
  first->Destroy(first);
}

// Holds the process's file size limit at 0 bytes while it lives: every write to a file fails, as
// on a full disk, after the file itself has been made.
class NoRoomForData {
 public:
  NoRoomForData() {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit none = previous_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomForData() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  NoRoomForData(const NoRoomForData&) = delete;
  NoRoomForData& operator=(const NoRoomForData&) = delete;

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
};

TEST_F(HostEdgesTest, ACreateThatCannotWriteTheFileLeavesNoFile) {
  const ORVA_EncodeFormat format = smallMovie();
  const std::string fresh = dir + "/fresh.mov";
  const std::string existing = writeFileBytes(dir, "existing.mov", std::vector<uint8_t>(4096, 0x33));
  for (const std::string& path : {fresh, existing}) {
    SCOPED_TRACE(path);
    ORVA_EncoderSession* session = nullptr;
    int32_t created = ORVA_OK;
    {
      const NoRoomForData full;
      created = encoder->Create(encoder, &session, utf16(path).c_str(), &format);
    }
    EXPECT_EQ(created, ORVA_ERR_CREATE_FILE);
    EXPECT_EQ(session, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace orva::test
