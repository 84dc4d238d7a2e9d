// What the decoder fuzzer does with one input, shared by the libFuzzer target, the plain replay
// driver and the test that replays the seeds: the input becomes a movie file, the decoder type
// opens it, and the session is driven as a host drives it: pictures, sound, a seek into the middle
// and a little of both again, then Destroy. Everything goes through the public interface.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "orva.h"

namespace orva::fuzz {

// Work per input stays well under a second: a bounded number of steps, whatever the movie holds.
constexpr int kMaxPictures = 30;
constexpr int kMaxSoundChunks = 20;
constexpr int kPicturesAfterSeek = 5;
constexpr int kSoundChunksAfterSeek = 5;
// Pictures are stepped and handed out only for a movie box of at most this many pixels: drawing
// and handing out cost the box's size on every picture, however little the file holds (under the
// fuzzing engine's instrumentation a 640 x 360 movie takes half a second for its pictures alone).
// Opening a larger box still runs, and its limit is the library's own.
constexpr int64_t kMaxPicturePixels = 320 * 240;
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
    int pictures = 0;         // pictures stepped to, before and after the seek
    int handedOut = 0;        // of those, pictures handed out
    int64_t soundBytes = 0;   // PCM bytes handed out, before and after the seek
    uint64_t checksum = 0;    // of every byte handed out, so that nothing is optimised away
  };

  // Writes bytes as the movie file and drives a session over it.
  Outcome run(std::span<const uint8_t> bytes) {
    writeMovie(bytes);
    // Measured per input: the engine itself may keep descriptors open between inputs (the
    // symbolizer's pipes, for one).
    const int descriptorsBefore = lowestFreeDescriptor();
    ORVA_DecoderSession* session = nullptr;
    Outcome outcome;
    outcome.openResult = type_->Open(type_, &session, widePath_.c_str(), 1, 0.0);
    if (outcome.openResult == ORVA_OK) {
      if (session == nullptr) contractBroken("Open answered ORVA_OK without a session");
      drive(session, outcome);
      session->Destroy(session);
    }
    // Every descriptor the session opened is closed again, whether the opening failed or not.
    if (lowestFreeDescriptor() != descriptorsBefore) contractBroken("a file descriptor was left open");
    return outcome;
  }

 private:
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

  static void drive(ORVA_DecoderSession* session, Outcome& outcome) {
    ORVA_StreamInfo info{};
    ORVA_VideoFormat format{};
    ORVA_AudioFormat audioFormat{};
    session->GetStreamInfo(session, &info);
    session->GetVideoFormat(session, &format);
    session->GetAudioFormat(session, &audioFormat);
    if (format.width < 0 || format.height < 0) contractBroken("negative frame size");
    outcome.checksum = uint64_t(format.width) * 31 + uint64_t(format.height) + uint64_t(info.streams);
    const bool pictures = int64_t(format.width) * int64_t(format.height) <= kMaxPicturePixels;
    if (pictures) stepPictures(session, format, kMaxPictures, outcome);
    readSound(session, kMaxSoundChunks, outcome);
    const double middle = std::isfinite(info.duration) ? info.duration / 2 : 0.0;
    outcome.checksum += uint64_t(session->Seek(session, middle) + 16);
    if (pictures) stepPictures(session, format, kPicturesAfterSeek, outcome);
    readSound(session, kSoundChunksAfterSeek, outcome);
  }

  static void stepPictures(ORVA_DecoderSession* session, const ORVA_VideoFormat& format, int limit, Outcome& outcome) {
    const size_t frameBytes = size_t(format.width) * 3 * size_t(format.height);
    for (int i = 0; i < limit; ++i) {
      const int32_t result = session->NextVideoFrame(session);
      if (result != ORVA_OK) {
        if (result != ORVA_ERR_END_OF_STREAM) contractBroken("NextVideoFrame answered an undocumented code");
        break;
      }
      const double time = session->GetVideoTime(session);
      outcome.checksum += std::isfinite(time) ? uint64_t(int64_t(time * 1000)) : 7;
      ++outcome.pictures;
      if (i % kHandOutEvery != 0) continue;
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

  static void readSound(ORVA_DecoderSession* session, int limit, Outcome& outcome) {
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
