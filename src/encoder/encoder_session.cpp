/*
 * Creates an encoder session around a new movie file, runs it once and tears it down. The host
 * holds a pointer to the slots at the start of the record, and each slot function gets back to the
 * full state through stateOf. Sources must be set before Run, which completes the video pass
 * before the sound pass and then adds the movie to the file. The runOnStack flag links the slots:
 * while it is set, the sources cannot be changed and the session cannot be destroyed.
 */
#include "encoder/encoder_session.h"

#include <algorithm>
#include <memory>
#include <new>

#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "abi/query_value.h"
#include "encoder/encode_format.h"
#include "encoder/encoder_passes.h"
#include "encoder/encoder_state.h"
#include "encoder/time_scale.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_writing.h"
#include "platform/runtime/file_specs.h"
#include "platform/runtime/text_encoding.h"
#include "platform/video/image_compression.h"

namespace orva::encoder {
namespace {

namespace pf = orva::platform;

constexpr pf::FourCC kCreator = pf::fourCC("TVOD");
constexpr int16_t kScriptCode = -2;
// An existing file of that name is replaced; the movie is kept in the file's data.
constexpr int32_t kCreationFlags = int32_t(0x90000000u);
constexpr uint16_t kCodecFlags = 64;

// Both checks run before anything is converted or created. A later failure simply returns, leaving
// whatever was already made in the record for createEncoderSession to pass to destroy.
int32_t setUpSession(EncoderSession& s, const ORVA_Char16* path, const ORVA_EncodeFormat& format) {
  if (const int32_t check = checkEncodeFormat(format); check != ORVA_OK) return check;
  if (const int32_t check = checkWritable(format); check != ORVA_OK) return check;
  s.audioEnabled = format.audioEnabled;
  s.videoEnabled = format.videoEnabled;
  if (s.videoEnabled != 0) {
    // Only the address is kept, so the chosen point must outlive the session; the same goes for
    // the audio preset below.
    s.videoPoint = &nearestVideoQualityPoint(format.videoQuality);
    s.videoFormat = format.video;
    s.frameWidth = format.video.width;
    s.frameHeight = format.video.height;
    s.codecFlags = kCodecFlags;
    s.codecType = pf::kCodecMpeg4Video;
    s.codecComponent = 0;
    // Dereferencing without a test relies on checkWritable having already found a time scale for
    // this same rate.
    const VideoTimeScale found = *findVideoTimeScale(format.video.frameRate);
    s.timeScale = found.timeScale;
    s.frameDuration = found.frameDuration;
  }
  if (s.audioEnabled != 0) {
    s.audioPreset = &nearestAudioPreset(format.audioQuality);
    s.hostSampleRate = format.audio.sampleRate;
    s.hostChannels = format.audio.channels;
    s.hostAudioFormat = format.audio;
  }

  const int32_t pathSize = pf::utf16ToMultiByte(path, nullptr, 0);
  if (pathSize == 0) return ORVA_ERR_FAILED;
  // The first conversion only measures. For a result of 40, room is 256, 259 bytes are allocated
  // and 258 are offered to the second conversion; for 300, the figures are 303 and 302. At least
  // one allocated byte thus stays beyond what the converter is told it may use.
  const int32_t room = std::max(pathSize, 256);
  s.outputPath.reset(new (std::nothrow) char[size_t(room) + 3]);
  if (!s.outputPath || pf::utf16ToMultiByte(path, s.outputPath.get(), room + 2) == 0) return ORVA_ERR_FAILED;

  pf::FileSpec spec;
  pf::makeFileSpec(s.outputPath.get(), &spec, 0);
  if (pf::createMovieFile(&spec, kCreator, kScriptCode, kCreationFlags, &s.movieFileRef, &s.movie) != pf::err::noErr)
    return ORVA_ERR_CREATE_FILE;
  return ORVA_OK;
}

// Marks Run as on the stack for as long as it is, whichever way it leaves.
class RunOnStack {
 public:
  explicit RunOnStack(EncoderSession& s) : s_(s) { s_.runOnStack = 1; }
  ~RunOnStack() { s_.runOnStack = 0; }
  RunOnStack(const RunOnStack&) = delete;
  RunOnStack& operator=(const RunOnStack&) = delete;

 private:
  EncoderSession& s_;
};

int32_t runSession(EncoderSession& s) {
  // Run writes the movie once; without the sources it needs it would call a null callback.
  if (s.runStarted != 0) return ORVA_ERR_FAILED;
  if (s.videoEnabled != 0 && s.frameSourceProc == nullptr) return ORVA_ERR_FAILED;
  if (s.audioEnabled != 0 && s.audioSourceProc == nullptr) return ORVA_ERR_FAILED;
  // Set only after the source checks, so a host refused for a missing source can set it and call
  // Run again. From here on even a failed run counts as the one run.
  s.runStarted = 1;
  // Constructed after the runStarted test on purpose. A callback that calls Run again is refused
  // before reaching this line; otherwise the inner object's destructor would clear the flag while
  // the outer run was still working, and destroy would then free the session under it.
  const RunOnStack onStack(s);
  if (s.videoEnabled != 0) {
    if (const int32_t result = setUpVideo(s); result != ORVA_OK) return result;
    if (const int32_t result = writeVideoFrames(s); result != ORVA_OK) return result;
    if (const int32_t result = finishVideo(s); result != ORVA_OK) return result;
  }
  if (s.audioEnabled != 0) {
    if (const int32_t result = setUpSound(s); result != ORVA_OK) return result;
    if (const int32_t result = writeSoundSamples(s); result != ORVA_OK) return result;
    if (const int32_t result = finishSound(s); result != ORVA_OK) return result;
  }
  int16_t resourceId = -1;
  // On failure the file reference stays set, so destroy still closes the file.
  if (pf::addMovieToFile(s.movie, s.movieFileRef, &resourceId, nullptr) != pf::err::noErr) return ORVA_ERR_ENCODE;
  if (s.movieFileRef != 0) {
    pf::closeMovieFile(s.movieFileRef);
    // Zero stands for no open file, which keeps destroy from closing it a second time.
    s.movieFileRef = 0;
  }
  return ORVA_OK;
}

// ---- slots

int32_t ORVA_CALL audioFormatOf(ORVA_EncoderSession* session, ORVA_AudioFormat* format) {
  if (abi::anyNull(format)) return ORVA_OK;
  // A session without sound answers zeros, because setUpSession fills hostAudioFormat only when
  // audio is enabled.
  const EncoderSession& s = *stateOf(session);
  format->sampleRate = s.hostAudioFormat.sampleRate;
  format->channels = s.hostAudioFormat.channels;
  format->bitsPerSample = s.hostAudioFormat.bitsPerSample;
  return ORVA_OK;
}

int32_t ORVA_CALL videoFormatOf(ORVA_EncoderSession* session, ORVA_VideoFormat* format) {
  if (abi::anyNull(format)) return ORVA_OK;
  *format = stateOf(session)->videoFormat;
  return ORVA_OK;
}

// Inside Run (from a callback) the sources stay as they are: the run holds on to them. The answer
// stays ORVA_OK, the only one these slots give.
int32_t ORVA_CALL setAudioSource(ORVA_EncoderSession* session, ORVA_AudioSourceProc proc, void* user) {
  if (stateOf(session)->runOnStack != 0) return ORVA_OK;
  stateOf(session)->audioSourceProc = proc;
  stateOf(session)->audioSourceUser = user;
  return ORVA_OK;
}

int32_t ORVA_CALL setFrameSource(ORVA_EncoderSession* session, ORVA_FrameSourceProc proc, void* user) {
  if (stateOf(session)->runOnStack != 0) return ORVA_OK;
  stateOf(session)->frameSourceProc = proc;
  stateOf(session)->frameSourceUser = user;
  return ORVA_OK;
}

// Unlike the two source setters, this one does not test runOnStack, so the callback and its user
// pointer can be replaced or cleared even during Run.
int32_t ORVA_CALL setProgressCallback(ORVA_EncoderSession* session, ORVA_ProgressProc proc, void* user) {
  stateOf(session)->progressProc = proc;
  stateOf(session)->progressUser = user;
  return ORVA_OK;
}

int32_t ORVA_CALL run(ORVA_EncoderSession* session) {
  // An exception from a pass ends here as ORVA_ERR_ENCODE. Unwinding has by then cleared
  // runOnStack, so the host can still destroy the session.
  return abi::atBoundary<int32_t>(ORVA_ERR_ENCODE, [&] { return runSession(*stateOf(session)); });
}

void ORVA_CALL destroy(ORVA_EncoderSession* session) {
  abi::atBoundary([&] {
    // From inside Run (a host callback) the session stays: Run still works on it.
    if (session == nullptr || stateOf(session)->runOnStack != 0) return;
    // Takes ownership before the releases, so the record itself is freed even if one of them
    // throws. The platform objects are plain handles that need the explicit calls below, each
    // tested first because setup or Run may have stopped before making it.
    std::unique_ptr<EncoderSession> owned(stateOf(session));
    EncoderSession& s = *owned;
    if (s.compressionSequence != nullptr) pf::cdSequenceEnd(s.compressionSequence);
    if (s.imageDescription != nullptr) pf::disposeHandle(s.imageDescription);
    if (s.frameDataHandle != nullptr) pf::disposeHandle(s.frameDataHandle);
    if (s.offscreen != nullptr) pf::disposeOffscreen(s.offscreen);
    // Still nonzero when Run was never called or did not finish.
    if (s.movieFileRef != 0) pf::closeMovieFile(s.movieFileRef);
    if (s.movie != nullptr) pf::disposeMovie(s.movie);
    releaseSound(s);
    s.outputPath.reset();
  });
}

void fillSlots(ORVA_EncoderSession& slots) {
  slots.version = 1;
  slots.GetAudioFormat = audioFormatOf;
  slots.GetVideoFormat = videoFormatOf;
  slots.QueryValueB = abi::queryValueB;
  slots.SetAudioSource = setAudioSource;
  slots.SetFrameSource = setFrameSource;
  slots.SetProgressCallback = setProgressCallback;
  slots.Run = run;
  slots.GetProgress = progressOf;
  slots.EstimateRunningSize = runningSizeOf;
  slots.Destroy = destroy;
}

}  // namespace

int32_t createEncoderSession(ORVA_EncoderSession** session, const ORVA_Char16* path, const ORVA_EncodeFormat* format) {
  if (session == nullptr || path == nullptr || format == nullptr) return ORVA_ERR_BAD_PARAMETER;
  // The empty braces zero the record. destroy depends on those nulls and zeros to tell what exists
  // in a half-built session.
  auto made = std::unique_ptr<EncoderSession>(new (std::nothrow) EncoderSession{});
  if (!made) return ORVA_ERR_FAILED;
  fillSlots(made->slots);
  int32_t result = ORVA_ERR_FAILED;
  // Caught here rather than left to unwind, since freeing the record alone would leave the movie
  // and its file open.
  try {
    result = setUpSession(*made, path, *format);
  } catch (...) {
    result = ORVA_ERR_FAILED;
  }
  if (result != ORVA_OK) {
    // Ownership is released because destroy wraps the same record in its own unique_ptr; keeping
    // it here as well would free the record twice.
    destroy(&made.release()->slots);
    return result;
  }
  *session = &made.release()->slots;
  return ORVA_OK;
}

}  // namespace orva::encoder
