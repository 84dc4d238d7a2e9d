// libFuzzer target that plays a hostile host of the encoder type, through the public interface:
// the input gives the format (mostly from tables of edge values, sometimes raw), the path, the
// frames, the sound and the lengths of its blocks, what every callback answers, a cancel point and
// one misuse of the session from inside a callback. What the interface promises is checked:
// Create and Run answer only codes of their tables, the misused slots change nothing, heap memory stays
// within a bound, and every movie Run calls written is read back by our decoder: the host's
// frame count and size, the host's sound length, and the same sound as the host's sound handed
// over in whole blocks.
//
// Input layout (missing bytes read as 0): flags, then a table choice or raw value for each of
// width, height, frame rate, pixel aspect, pixel format, bits per sample, sample rate, channels,
// video and audio quality; frame count, sound frames (16 bits), cancel point, the misuse (where,
// at which call, what); then one byte per audio source call for the block plan.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "orva.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

// Work per input stays well under a second under the instrumentation.
constexpr int64_t kLargestFramePixels = 64 * 64;
constexpr int32_t kMostFrames = 12;
constexpr double kMostSoundSeconds = 10;
// Heap in use may grow by this much over one input, at every rate and size.
constexpr size_t kHeapAllowance = size_t(192) << 20;
// A sound shorter than this many host frames, or than this many seconds, may give none at all:
// the resampler gives nothing until its filter has seen about 32 frames of the lower of the two
// rates (a 10 MHz host needs 0.7 ms for 44100 Hz).
constexpr int64_t kShortestSound = 40;
constexpr double kShortestSoundSeconds = 0.01;

[[noreturn]] void contractBroken(const char* what) {
  std::fprintf(stderr, "encoder host fuzzer: %s\n", what);
  std::abort();
}

// Bytes of the input, read front to back; past the end every read gives 0.
class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t u8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(u8()) << (8 * i);
    return value;
  }
  double f64() {
    const uint64_t bits = uint64_t(u32()) | uint64_t(u32()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  bool empty() const { return at_ >= bytes_.size(); }
  // A table entry, or (for the choice one past the table) a raw value.
  template <typename T, size_t N, typename Raw>
  T pick(const T (&table)[N], Raw raw) {
    const size_t choice = u8() % (N + 1);
    return choice < N ? table[choice] : raw();
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

std::u16string widened(const std::string& path) {
  std::u16string wide;
  for (const char c : path) {
    if (uint8_t(c) >= 0x80) contractBroken("the temporary folder's path is not ASCII (set TMPDIR)");
    wide.push_back(char16_t(c));
  }
  return wide;
}

enum class Where : uint8_t { nowhere, frameSource, audioSource, progress };
enum class Misuse : uint8_t { destroy, nullFrameSource, nullAudioSource, run, nullProgress };

// What the host does and what it saw.
struct Host {
  ORVA_EncoderSession* session = nullptr;
  int32_t width = 0, height = 0, framesToGive = 0;
  int64_t framesGiven = 0;
  // Sound.
  int32_t channels = 0;
  std::vector<int16_t> sound;
  size_t soundOffset = 0;      // bytes of sound handed over
  std::vector<uint8_t> taken;  // the bytes the session was given, in order
  bool soundEnded = false;
  Input* plan = nullptr;  // block plan, one byte a call; null: whole blocks
  // Callbacks.
  int64_t progressCalls = 0, cancelAt = 0;
  Where misuseWhere = Where::nowhere;
  int64_t misuseAtCall = 0, callsThere = 0;
  Misuse misuse = Misuse::destroy;
  bool misused = false;
  size_t heapBefore = 0, heapPeak = 0;
  void lookAtHeap() { heapPeak = std::max(heapPeak, __sanitizer_get_current_allocated_bytes()); }
};

void maybeMisuse(Host& host, Where where, ORVA_EncoderSession* session) {
  host.lookAtHeap();
  if (host.misuseWhere != where || host.misused || ++host.callsThere != host.misuseAtCall) return;
  host.misused = true;
  // The source slots keep the sources the run holds and answer their one answer; Run refuses.
  switch (host.misuse) {
    case Misuse::destroy: session->Destroy(session); return;
    case Misuse::nullFrameSource:
      if (session->SetFrameSource(session, nullptr, nullptr) != ORVA_OK) contractBroken("SetFrameSource inside Run");
      return;
    case Misuse::nullAudioSource:
      if (session->SetAudioSource(session, nullptr, nullptr) != ORVA_OK) contractBroken("SetAudioSource inside Run");
      return;
    case Misuse::run:
      if (session->Run(session) != ORVA_ERR_FAILED) contractBroken("Run inside Run did not answer ORVA_ERR_FAILED");
      return;
    // Registering no progress callback is allowed at any time; it only stops the reports.
    case Misuse::nullProgress: session->SetProgressCallback(session, nullptr, nullptr); return;
  }
}

int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession* session, uint8_t* frame, int32_t stride) {
  auto& host = *static_cast<Host*>(user);
  if (session != host.session) contractBroken("the frame source got another session");
  maybeMisuse(host, Where::frameSource, session);
  if (host.framesGiven >= host.framesToGive) return 1;
  for (int32_t y = 0; y < host.height; ++y)
    std::memset(frame + size_t(y) * size_t(stride), int(host.framesGiven * 40 + y) & 0xFF, size_t(host.width) * 3);
  ++host.framesGiven;
  return 0;
}

int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession* session, void* buffer, int32_t capacity,
                              int32_t* written) {
  auto& host = *static_cast<Host*>(user);
  if (session != host.session) contractBroken("the audio source got another session");
  if (host.soundEnded) contractBroken("the audio source was called after the sound ended");
  maybeMisuse(host, Where::audioSource, session);
  const size_t left = host.sound.size() * 2 - host.soundOffset;
  // The plan's byte: 0 a whole block; 1-200 that many bytes; then a count beyond the buffer, a
  // negative count, a count of 0, a non-zero answer with a count set, half a block.
  const uint8_t code = host.plan != nullptr && !host.plan->empty() ? host.plan->u8() : 0;
  size_t count = std::min(left, size_t(capacity));
  int32_t claimed = int32_t(count), answer = 0;
  if (code >= 1 && code <= 200) {
    count = std::min(count, size_t(code));
    claimed = int32_t(count);
  } else if (code == 201) {
    claimed = capacity + 100;  // the session is held to its buffer: count bytes are taken
  } else if (code == 202) {
    claimed = -5;
    count = 0;
  } else if (code == 203) {
    claimed = 0;
    count = 0;
  } else if (code == 204) {
    claimed = 1000;
    answer = 1;
    count = 0;
  } else if (code > 204) {
    count = std::min(count, size_t(capacity / 2));
    claimed = int32_t(count);
  }
  if (capacity < host.channels * 2) contractBroken("the audio source was given room for no whole frame");
  if (count > 0) std::memcpy(buffer, reinterpret_cast<const uint8_t*>(host.sound.data()) + host.soundOffset, count);
  host.soundOffset += count;
  // What the session takes: the count it is told, held to its buffer (with what the buffer held
  // from before past the bytes written), nothing after a non-zero answer.
  const size_t taken = answer != 0 ? 0 : size_t(std::clamp(claimed, 0, capacity));
  host.taken.insert(host.taken.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + taken);
  if (taken == 0) host.soundEnded = true;
  *written = claimed;
  return answer;
}

int32_t ORVA_CALL progress(void* user, ORVA_EncoderSession* session) {
  auto& host = *static_cast<Host*>(user);
  if (session != host.session) contractBroken("the progress callback got another session");
  maybeMisuse(host, Where::progress, session);
  double share = 0;
  int64_t size = 0;
  if (session->GetProgress(session, &share, 1.0) != ORVA_OK ||
      session->EstimateRunningSize(session, &size, 1.0, 3) != ORVA_OK)
    contractBroken("a running figure did not answer ORVA_OK");
  return ++host.progressCalls == host.cancelAt ? 0 : 1;
}

// The sound our decoder gives for the movie at path (44100 Hz, the track's channels), and the
// number of video frames it steps through and their size; false when it does not open.
struct ReadBack {
  int64_t pictures = 0;
  int32_t width = 0, height = 0, soundChannels = 0;
  std::vector<uint8_t> sound;
};

bool readBack(const ORVA_DecoderType* decoder, const std::u16string& path, int64_t picturesExpected, ReadBack& out) {
  ORVA_DecoderSession* session = nullptr;
  if (decoder->Open(decoder, &session, path.c_str(), 1, 0.0) != ORVA_OK) return false;
  ORVA_VideoFormat video{};
  session->GetVideoFormat(session, &video);
  out.width = video.width;
  out.height = video.height;
  while (out.pictures <= picturesExpected && session->NextVideoFrame(session) == ORVA_OK) ++out.pictures;
  ORVA_AudioFormat audio{};
  session->GetAudioDataFormat(session, &audio);
  out.soundChannels = audio.channels;
  for (int chunk = 0; chunk < 100000; ++chunk) {
    const int32_t result = session->ReadAudio(session);
    if (result == ORVA_ERR_END_OF_STREAM || result == ORVA_ERR_NO_STREAM) break;
    if (result != ORVA_OK) contractBroken("our decoder could not read the sound written");
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    session->GetAudioData(session, &data, &bytes);
    out.sound.insert(out.sound.end(), data, data + bytes);
  }
  session->Destroy(session);
  return true;
}

class EncoderHostFuzzer {
 public:
  EncoderHostFuzzer() {
    if (ORVA_Init() != ORVA_OK) contractBroken("ORVA_Init failed");
    if (ORVA_GetEncoderType(&encoder_, 0) != ORVA_OK || ORVA_GetDecoderType(&decoder_, 0) != ORVA_OK)
      contractBroken("no encoder or decoder type");
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-encoder-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) contractBroken("cannot make a temporary folder");
    folder_ = pattern;
    moviePath_ = (folder_ / "x.mov").string();
    referencePath_ = (folder_ / "whole.mov").string();
    if (mkfifo((folder_ / "fifo.mov").c_str(), 0600) != 0) contractBroken("cannot make a FIFO");
  }
  ~EncoderHostFuzzer() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ORVA_Deinit();
  }

  void run(std::span<const uint8_t> bytes) {
    Input in(bytes);
    const uint8_t flags = in.u8();
    ORVA_EncodeFormat format{};
    format.videoEnabled = flags & 1;
    format.audioEnabled = (flags >> 1) & 1;
    static const int32_t kSides[] = {1, 2, 15, 16, 17, 64, 8191, 8192, 32767, 0, -1};
    format.video.width = in.pick(kSides, [&] { return int32_t(in.u32()); });
    format.video.height = in.pick(kSides, [&] { return int32_t(in.u32()); });
    static const double kRates[] = {25, 29.97, 23.976, 7, 1000, 1000.5, 0.001, 0, -1, std::nan(""), 1e300};
    format.video.frameRate = in.pick(kRates, [&] { return in.f64(); });
    static const double kAspects[] = {1, 1, 1, 1, 0.9999999, 1.0926, 0, -1, std::nan(""), 1e12, 1e-12};
    format.video.pixelAspect = in.pick(kAspects, [&] { return in.f64(); });
    static const int32_t kPixelFormats[] = {1, 1, 1, 0, 2};
    format.pixelFormat = in.pick(kPixelFormats, [&] { return int32_t(in.u32()); });
    static const int32_t kBits[] = {16, 16, 16, 8, 24, 0};
    format.audio.bitsPerSample = in.pick(kBits, [&] { return int32_t(in.u32()); });
    static const int32_t kSampleRates[] = {1,     2,     9,     10,    8000,   11025,    16000,    22050, 32000, 44100,
                                           48000, 65535, 65536, 96000, 192000, 10000000, 10000001, 0,     -1};
    format.audio.sampleRate = in.pick(kSampleRates, [&] { return int32_t(in.u32()); });
    static const int32_t kChannels[] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 9, 10, 12, 32, 64, 65537, 0, -1};
    format.audio.channels = in.pick(kChannels, [&] { return int32_t(in.u32()); });
    static const double kQualities[] = {0,   0.04, 0.08, 0.12, 0.15, 0.18,         0.23, 0.27,
                                        0.3, 0.4,  0.5,  0.8,  1,    std::nan(""), 150};
    format.videoQuality = in.pick(kQualities, [&] { return in.f64(); });
    format.audioQuality = in.pick(kQualities, [&] { return in.f64(); });
    if ((flags & 4) != 0) encoder_->AdjustVideoFormat(encoder_, &format.video);
    if ((flags & 8) != 0) encoder_->AdjustAudioFormat(encoder_, &format.audio);
    // Frames are kept small, whatever Create would take: a long side pairs with a short one.
    if (format.video.width > 0 && format.video.height > 0 &&
        int64_t(format.video.width) * format.video.height > kLargestFramePixels)
      format.video.height = int32_t(std::max<int64_t>(1, kLargestFramePixels / format.video.width));

    Host host;
    host.width = format.video.width;
    host.height = format.video.height;
    host.framesToGive = in.u8() % (kMostFrames + 1);
    host.channels = format.audio.channels;
    int64_t soundFrames = int64_t(in.u8()) | int64_t(in.u8()) << 8;
    if (format.audio.sampleRate > 0)
      soundFrames = std::min<int64_t>(
          soundFrames, std::max<int64_t>(kShortestSound, int64_t(kMostSoundSeconds * format.audio.sampleRate)));
    // At most a megabyte of sound, however many channels.
    if (host.channels > 0)
      soundFrames = std::min<int64_t>(soundFrames, (int64_t(1) << 20) / (2 * int64_t(host.channels)));
    if (format.audioEnabled != 0 && host.channels > 0) {
      host.sound.resize(size_t(soundFrames) * size_t(host.channels));
      for (size_t i = 0; i < host.sound.size(); ++i)
        host.sound[i] = int16_t(8000 * std::sin(double(i) * (0.05 + 0.01 * double(i % size_t(host.channels)))));
    }
    const uint8_t cancel = in.u8();
    host.cancelAt = cancel < 200 ? 0 : cancel - 199;
    const uint8_t misuse = in.u8();
    host.misuseWhere = Where(misuse % 4);
    host.misuse = Misuse((misuse >> 2) % 5);
    host.misuseAtCall = 1 + (misuse >> 5);
    host.plan = &in;
    const uint8_t pathChoice = (flags >> 4) & 3;
    const std::string path = pathChoice == 2   ? (folder_ / "x.avi").string()
                             : pathChoice == 3 ? (folder_ / "fifo.mov").string()
                                               : moviePath_;

    host.heapBefore = host.heapPeak = __sanitizer_get_current_allocated_bytes();
    const std::u16string widePath = widened(path);
    const int32_t created = encoder_->Create(encoder_, &host.session, widePath.c_str(), &format);
    host.lookAtHeap();
    if (created != ORVA_OK && created != ORVA_ERR_NOT_HANDLED && created != ORVA_ERR_FAILED &&
        created != ORVA_ERR_BAD_PARAMETER && created != ORVA_ERR_CREATE_FILE)
      contractBroken("Create answered a code its table does not list");
    if (created != ORVA_OK) return;
    if (host.session == nullptr) contractBroken("Create answered ORVA_OK without a session");
    if (pathChoice == 3) contractBroken("Create answered ORVA_OK for a FIFO");
    ORVA_EncoderSession* session = host.session;
    if ((flags & 0x40) != 0) {
      // A second session may not write the path this one is writing.
      ORVA_EncoderSession* second = nullptr;
      if (encoder_->Create(encoder_, &second, widePath.c_str(), &format) != ORVA_ERR_CREATE_FILE)
        contractBroken("a second Create on a path being written did not answer ORVA_ERR_CREATE_FILE");
    }
    session->SetFrameSource(session, frameSource, &host);
    session->SetAudioSource(session, audioSource, &host);
    session->SetProgressCallback(session, progress, &host);
    const int32_t result = session->Run(session);
    host.lookAtHeap();
    session->Destroy(session);
    if (result != ORVA_OK && result != ORVA_ERR_FAILED && result != ORVA_ERR_ENCODE && result != ORVA_ERR_CANCELLED)
      contractBroken("Run answered a code its table does not list");
    // With both sources registered, nothing but a cancel stops the run of a format Create took.
    if (result == ORVA_ERR_FAILED || result == ORVA_ERR_ENCODE)
      contractBroken("Run could not write a format Create took");
    if (host.heapPeak - std::min(host.heapPeak, host.heapBefore) > kHeapAllowance)
      contractBroken("the session's heap grew beyond its bound");
    // A misuse from inside a callback changed nothing: the movie is still whole.
    if (result != ORVA_OK) return;
    check(format, host, widePath);
  }

 private:
  // A movie Run called written holds what the host gave.
  void check(const ORVA_EncodeFormat& format, const Host& host, const std::u16string& path) {
    const bool pictures = format.videoEnabled != 0 && host.framesGiven > 0;
    const int64_t soundFramesTaken = host.channels > 0 ? int64_t(host.taken.size()) / (int64_t(host.channels) * 2) : 0;
    const bool sound = format.audioEnabled != 0 && soundFramesTaken >= kShortestSound &&
                       double(soundFramesTaken) >= kShortestSoundSeconds * format.audio.sampleRate;
    if (!pictures && !sound) return;
    ReadBack back;
    if (!readBack(decoder_, path, host.framesGiven, back)) contractBroken("our decoder does not open a written movie");
    if (pictures) {
      if (back.pictures != host.framesGiven) contractBroken("the movie does not hold the host's frames");
      if (back.width != format.video.width || back.height != format.video.height)
        contractBroken("the movie's pictures are not of the host's size");
    }
    if (!sound) return;
    if (back.soundChannels < 1) contractBroken("the movie has no sound though the host gave some");
    const double given = double(soundFramesTaken) / format.audio.sampleRate;
    const double read = double(back.sound.size()) / (2.0 * back.soundChannels * 44100);
    // A packet of the codec at its lowest rate, and the resampler's reach.
    if (std::fabs(read - given) > 0.3 + 2 * 2048.0 / 16000 + 64.0 / format.audio.sampleRate)
      contractBroken("the movie's sound does not last as long as the host's");
    // The same sound handed over in whole blocks gives the same track (for the longer sounds of
    // the lowest rates, the time of a second run goes to other inputs).
    if (given > kMostSoundSeconds) return;
    Host whole;
    whole.channels = host.channels;
    whole.sound.resize(host.taken.size() / 2);
    std::memcpy(whole.sound.data(), host.taken.data(), whole.sound.size() * 2);
    ORVA_EncodeFormat soundOnly = format;
    soundOnly.videoEnabled = 0;
    const std::u16string reference = widened(referencePath_);
    if (encoder_->Create(encoder_, &whole.session, reference.c_str(), &soundOnly) != ORVA_OK)
      contractBroken("Create refused the format it took a moment ago");
    whole.session->SetAudioSource(whole.session, audioSource, &whole);
    const int32_t wholeResult = whole.session->Run(whole.session);
    whole.session->Destroy(whole.session);
    if (wholeResult != ORVA_OK) contractBroken("the sound in whole blocks did not write");
    ReadBack wholeBack;
    if (!readBack(decoder_, reference, 0, wholeBack)) contractBroken("our decoder does not open a written movie");
    if (wholeBack.sound != back.sound) contractBroken("sound in blocks of other lengths gave another track");
  }

  const ORVA_EncoderType* encoder_ = nullptr;
  const ORVA_DecoderType* decoder_ = nullptr;
  std::filesystem::path folder_;
  std::string moviePath_, referencePath_;
};

EncoderHostFuzzer& fuzzer() {
  static EncoderHostFuzzer instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the input shows.
  const std::vector<uint8_t> input(data, data + size);
  fuzzer().run(input);
  return 0;
}
