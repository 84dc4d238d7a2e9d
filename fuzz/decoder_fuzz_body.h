// What the decoder fuzzer does with one input, shared by the libFuzzer target, the plain replay
// driver and the test that replays the seeds: the input becomes a movie file, the decoder type
// opens it, and the session is driven as a host drives it: pictures, sound, a seek into the middle
// and a little of both again, then Destroy. Everything goes through the public interface. What an
// input may cost is checked as the interface promises it: no more sound than the sound's media
// lasts, threads and peak memory within the budget of docs/video_pictures.md ("What a movie may
// cost"), pictures that move forward; the container reader is used only to learn the sound
// media's length from the same bytes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "orva.h"
#include "platform/container/movie_reader.h"

namespace orva::fuzz {

// Work per input stays well under a second: a bounded number of steps, whatever the movie holds.
constexpr int kMaxPictures = 30;
constexpr int kMaxSoundChunks = 20;
constexpr int kPicturesAfterSeek = 5;
constexpr int kSoundChunksAfterSeek = 5;
// Pictures are stepped and handed out in full only for a movie box of at most this many pixels:
// drawing and handing out cost the box's size on every picture, however little the file holds
// (under the fuzzing engine's instrumentation a 640 x 360 movie takes half a second for its
// pictures alone). A larger box, up to the library's own limit, is stepped a few pictures, the
// first handed out, so that what only large pictures reach is reached too.
constexpr int64_t kMaxPicturePixels = 320 * 240;
constexpr int kLargePictureSteps = 3;
// Threads of the whole process while a session runs: the engine's own few, and the decoders'
// budget (at most 16, and one more for each further track drawn, at most 8 tracks).
constexpr size_t kMaxThreads = 40;
// The growth of peak memory over one input may be a small multiple of the two frame buffers of the
// movie box (opening zero-fills them), plus a multiple of the input's own bytes (its tables), plus
// room for decoders and the sanitizers' bookkeeping.
constexpr int64_t kMemoryPerBoxByte = 4;
constexpr int64_t kMemoryPerInputByte = 256;
constexpr int64_t kMemoryAllowance = int64_t(768) << 20;
// Handing a picture out turns the whole frame from blue-green-red into red-green-blue, a plain
// loop over buffers sized at opening; under the instrumentation, handing out every picture took
// about half of each input's time. The first picture of each run of steps and every fifth after
// it are handed out.
constexpr int kHandOutEvery = 5;

// Stops the run at once: the session broke a promise of the interface.
[[noreturn]] inline void contractBroken(const char* what) {
  std::fprintf(stderr, "decoder fuzzer: %s\n", what);
  std::abort();
}

class DecoderFuzzer {
 public:
  // Starts the plug-in and makes a private folder for the movie file. Aborts when either fails:
  // no input could be tried.
  DecoderFuzzer() {
    if (ORVA_Init() != ORVA_OK) contractBroken("ORVA_Init failed");
    started_ = true;
    if (ORVA_GetDecoderType(&type_, 0) != ORVA_OK || type_ == nullptr) contractBroken("no decoder type");
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-decoder-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) contractBroken("cannot make a temporary folder");
    folder_ = pattern;
    moviePath_ = (folder_ / "x.mov").string();
    for (const char c : moviePath_) {
      // The decoder takes UTF-16 paths; a plain widening is exact for ASCII.
      if (uint8_t(c) >= 0x80) contractBroken("the temporary folder's path is not ASCII (set TMPDIR)");
      widePath_.push_back(char16_t(c));
    }
  }

  ~DecoderFuzzer() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    if (started_) ORVA_Deinit();
  }

  DecoderFuzzer(const DecoderFuzzer&) = delete;
  DecoderFuzzer& operator=(const DecoderFuzzer&) = delete;

  // What one input gave.
  struct Outcome {
    int32_t openResult = ORVA_ERR_FAILED;
    int pictures = 0;        // pictures stepped to, before and after the seek
    int handedOut = 0;       // of those, pictures handed out
    int64_t soundBytes = 0;  // PCM bytes handed out, before and after the seek
    uint64_t checksum = 0;   // of every byte handed out, so that nothing is optimised away
  };

  // Writes bytes as the movie file and drives a session over it.
  Outcome run(std::span<const uint8_t> bytes) {
    writeMovie(bytes);
    // Measured per input: the engine itself may keep descriptors open between inputs (the
    // symbolizer's pipes, for one).
    const int descriptorsBefore = lowestFreeDescriptor();
    const bool peakReset = resetPeakMemory();
    const int64_t memoryBefore = memoryKb("VmRSS:");
    ORVA_DecoderSession* session = nullptr;
    Outcome outcome;
    outcome.openResult = type_->Open(type_, &session, widePath_.c_str(), 1, 0.0);
    int64_t boxBytes = 0;
    if (outcome.openResult == ORVA_OK) {
      if (session == nullptr) contractBroken("Open answered ORVA_OK without a session");
      ORVA_VideoFormat format{};
      session->GetVideoFormat(session, &format);
      boxBytes = int64_t(format.width) * int64_t(format.height) * 3;
      drive(session, soundFramesOfMedia(bytes), outcome);
      session->Destroy(session);
    }
    // Every descriptor the session opened is closed again, whether the opening failed or not.
    if (lowestFreeDescriptor() != descriptorsBefore) contractBroken("a file descriptor was left open");
    if (peakReset && memoryBefore >= 0) {
      const int64_t grown = (memoryKb("VmHWM:") - memoryBefore) * 1024;
      const int64_t allowed =
          kMemoryAllowance + kMemoryPerBoxByte * 2 * boxBytes + kMemoryPerInputByte * int64_t(bytes.size());
      if (grown > allowed) contractBroken("peak memory grew beyond what the movie may cost");
    }
    return outcome;
  }

  // The output frames at 44100 Hz that the first sound track's media lasts, as the container
  // reader reads the same bytes; -1 without one.
  static int64_t soundFramesOfMedia(std::span<const uint8_t> bytes) {
    platform::container::Movie movie;
    if (platform::container::readMovie(bytes, movie) != platform::container::Result::ok) return -1;
    for (const auto& track : movie.tracks) {
      if (track.handlerType != 0x736F756Eu) continue;  // 'soun'
      if (track.mediaTimeScale == 0 || track.mediaDuration > uint64_t(INT32_MAX)) return -1;
      return (int64_t(track.mediaDuration) * 44100 + track.mediaTimeScale - 1) / track.mediaTimeScale;
    }
    return -1;
  }

 private:
  // Peak memory (VmHWM) starts again from the current use; false where Linux does not allow it.
  static bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
  }

  // A "Name:  value kB" line of /proc/self/status; -1 when it cannot be read.
  static int64_t memoryKb(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
      if (field == name) {
        int64_t value = -1;
        status >> value;
        return value;
      }
      status.ignore(1 << 12, '\n');
    }
    return -1;
  }

  static size_t processThreads() {
    size_t count = 0;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it("/proc/self/task", ignored), end; it != end; it.increment(ignored))
      ++count;
    return count;
  }

  // The lowest descriptor number not in use: open gives the lowest free one.
  int lowestFreeDescriptor() const {
    const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) contractBroken("cannot open the temporary folder");
    ::close(descriptor);
    return descriptor;
  }

  void writeMovie(std::span<const uint8_t> bytes) const {
    const int descriptor = ::open(moviePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) contractBroken("cannot write the movie file");
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (wrote <= 0) contractBroken("cannot write the movie file");
      done += size_t(wrote);
    }
    ::close(descriptor);
  }

  static void drive(ORVA_DecoderSession* session, int64_t mediaSoundFrames, Outcome& outcome) {
    ORVA_StreamInfo info{};
    ORVA_VideoFormat format{};
    ORVA_AudioFormat audioFormat{};
    session->GetStreamInfo(session, &info);
    session->GetVideoFormat(session, &format);
    session->GetAudioFormat(session, &audioFormat);
    if (format.width < 0 || format.height < 0) contractBroken("negative frame size");
    outcome.checksum = uint64_t(format.width) * 31 + uint64_t(format.height) + uint64_t(info.streams);
    const bool small = int64_t(format.width) * int64_t(format.height) <= kMaxPicturePixels;
    stepPictures(session, format, small ? kMaxPictures : kLargePictureSteps, small ? kHandOutEvery : kLargePictureSteps,
                 outcome);
    if (processThreads() > kMaxThreads) contractBroken("more threads than the movie's budget");
    readSound(session, kMaxSoundChunks, mediaSoundFrames, outcome);
    const double middle = std::isfinite(info.duration) ? info.duration / 2 : 0.0;
    outcome.checksum += uint64_t(session->Seek(session, middle) + 16);
    stepPictures(session, format, small ? kPicturesAfterSeek : 1, kHandOutEvery, outcome);
    readSound(session, kSoundChunksAfterSeek, mediaSoundFrames, outcome);
  }

  static void stepPictures(ORVA_DecoderSession* session, const ORVA_VideoFormat& format, int limit, int handOutEvery,
                           Outcome& outcome) {
    const size_t frameBytes = size_t(format.width) * 3 * size_t(format.height);
    double lastTime = -INFINITY;
    for (int i = 0; i < limit; ++i) {
      const int32_t result = session->NextVideoFrame(session);
      if (result == ORVA_ERR_END_OF_STREAM) break;
      // A picture that could not be had: the next step goes on past it.
      if (result == ORVA_ERR_DECODE) continue;
      if (result != ORVA_OK) contractBroken("NextVideoFrame answered an undocumented code");
      const double time = session->GetVideoTime(session);
      // Times are answered in whole movie time units, so two pictures closer than one unit share
      // a time; going back is never right.
      if (!(time >= lastTime)) contractBroken("a step to the next picture went back in time");
      lastTime = time;
      outcome.checksum += std::isfinite(time) ? uint64_t(int64_t(time * 1000)) : 7;
      ++outcome.pictures;
      if (i % handOutEvery != 0) continue;
      const uint8_t* pixels = nullptr;
      int32_t stride = 0;
      if (session->GetVideoFrame(session, &pixels, &stride) != ORVA_OK) contractBroken("GetVideoFrame failed");
      if (stride != format.width * 3) contractBroken("frame stride is not width x 3");
      ++outcome.handedOut;
      if (frameBytes == 0) continue;
      if (pixels == nullptr) contractBroken("no frame buffer");
      // The ends of every row are read, so that a buffer shorter than the frame shows.
      const size_t rowBytes = size_t(stride);
      for (size_t row = 0; row < frameBytes; row += rowBytes)
        outcome.checksum += pixels[row] + pixels[row + rowBytes - 1];
    }
  }

  // Reads up to limit chunks. However many chunks it reads, the sound delivered since the open or
  // the seek may not last longer than the media it comes from (mediaFrames, -1 when unknown).
  static void readSound(ORVA_DecoderSession* session, int limit, int64_t mediaFrames, Outcome& outcome) {
    int64_t delivered = 0;
    for (int i = 0; i < limit; ++i) {
      const int32_t result = session->ReadAudio(session);
      if (result != ORVA_OK) {
        if (result != ORVA_ERR_END_OF_STREAM && result != ORVA_ERR_NO_STREAM && result != ORVA_ERR_DECODE)
          contractBroken("ReadAudio answered an undocumented code");
        break;
      }
      ORVA_AudioFormat format{};
      session->GetAudioDataFormat(session, &format);
      const double time = session->GetAudioTime(session);
      outcome.checksum += std::isfinite(time) ? uint64_t(int64_t(time * 1000)) : 7;
      const uint8_t* data = nullptr;
      int32_t bytes = 0;
      if (session->GetAudioData(session, &data, &bytes) != ORVA_OK) contractBroken("GetAudioData failed");
      if (bytes < 0) contractBroken("negative sound chunk");
      if (format.channels > 0 && bytes % (2 * format.channels) != 0) contractBroken("sound chunk of part frames");
      outcome.soundBytes += bytes;
      if (format.channels > 0) delivered += bytes / (2 * format.channels);
      if (mediaFrames >= 0 && delivered > mediaFrames) contractBroken("more sound than its media lasts");
      if (bytes == 0) continue;
      if (data == nullptr) contractBroken("no sound buffer");
      outcome.checksum += data[0] + data[bytes - 1];
    }
  }

  bool started_ = false;
  const ORVA_DecoderType* type_ = nullptr;
  std::filesystem::path folder_;
  std::string moviePath_;
  std::u16string widePath_;
};

// The fuzzing engines' one per process, made on first use (from LLVMFuzzerInitialize, so that
// starting the plug-in is not timed as part of the first input).
inline DecoderFuzzer& processDecoderFuzzer() {
  static DecoderFuzzer instance;
  return instance;
}

}  // namespace orva::fuzz
