#include "decoder/decoder_session.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "abi/boundary.h"
#include "decoder/decoder_slots.h"
#include "decoder/decoder_state.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/file_specs.h"
#include "platform/runtime/text_encoding.h"
#include "platform/runtime/truncate.h"
#include "platform/video/movie_drawing.h"
#include "platform/video/offscreen.h"

namespace orva::decoder {
namespace {

namespace pf = orva::platform;

constexpr int32_t kSampleHandleSize = 0x100000;
constexpr int32_t kSoundDescriptionSize = 10000;
// The largest movie box that opens, either side: a frame of 16384 x 16384 pixels is 768 MiB.
constexpr int32_t kMaxMovieBoxSide = 16384;

// Opens the movie file (read and write, else read only) and makes its movie.
pf::OSErr openMovie(const char* path, pf::Movie* movie, int16_t* fileRef, int16_t* resourceId) {
  *movie = nullptr;
  *fileRef = 0;
  *resourceId = 0;
  pf::FileSpec spec;
  if (const pf::OSErr made = pf::makeFileSpec(path, &spec, 0); made != pf::err::noErr) return made;
  pf::OSErr result = pf::openMovieFile(&spec, fileRef, pf::kPermissionReadWrite);
  if (result != pf::err::noErr) {
    result = pf::openMovieFile(&spec, fileRef, pf::kPermissionRead);
    if (result != pf::err::noErr) return result;
  }
  result = pf::newMovieFromFile(movie, *fileRef, resourceId, nullptr, 1, nullptr);
  if (result != pf::err::noErr) {
    if (*movie != nullptr) {
      pf::disposeMovie(*movie);
      *movie = nullptr;
    }
    // The session is not marked open without a movie, so Destroy would not close the file: every
    // file that is not a readable movie would keep a file descriptor for good.
    pf::closeMovieFile(*fileRef);
    *fileRef = 0;
  }
  return result;
}

// Whether the movie toolbox's last operation succeeded: its answer may be used.
bool toolboxAnswered() { return pf::movieToolboxError() == pf::err::noErr; }

// How taking a sound track went: the track's own sound may be unusable (no time scale, no
// description, a codec that cannot be set up, a first sample past the end of a file cut short),
// which leaves the movie without sound; the session's handles may not be had, which fails it.
enum class SoundTaken { usable, unusable, failed };

// Takes the first sound track: its media, times and the handles its sound is read through.
SoundTaken takeSoundTrack(DecoderSession& s, pf::Track track, pf::Media media, double startSeconds) {
  s.streamInfo.streams |= ORVA_STREAM_AUDIO;
  s.soundTrack = track;
  s.soundMedia = media;
  s.soundTimeScale = pf::mediaTimeScale(media);
  if (!toolboxAnswered()) return SoundTaken::unusable;
  s.soundMediaDuration = pf::mediaDuration(media);
  if (!toolboxAnswered()) return SoundTaken::unusable;
  s.soundTrackOffset = pf::trackOffset(track);
  if (!toolboxAnswered()) return SoundTaken::unusable;
  s.soundMediaStart = pf::trackMediaStart(track);
  if (!toolboxAnswered()) return SoundTaken::unusable;
  s.soundMediaEnd = pf::trackMediaEnd(track);
  if (!toolboxAnswered()) return SoundTaken::unusable;
  s.sampleHandleSize = kSampleHandleSize;
  s.sampleHandle = pf::newHandle(s.sampleHandleSize);
  if (s.sampleHandle == nullptr) return SoundTaken::failed;
  pf::moveHandleHigh(s.sampleHandle);
  if (pf::memoryError() != pf::err::noErr) return SoundTaken::failed;
  // Reads then fill the locked handle in place; an unlocked one would be resized per read.
  pf::lockHandle(s.sampleHandle);
  if (pf::memoryError() != pf::err::noErr) return SoundTaken::failed;
  s.sampleHandleLocked = 1;
  s.soundDescription = pf::newHandle(kSoundDescriptionSize);
  if (s.soundDescription == nullptr) return SoundTaken::failed;
  // Without a time scale no sound time means anything (and the set-up would divide by it).
  if (s.soundTimeScale <= 0) return SoundTaken::unusable;
  return setUpSound(s, startSeconds, true) == ORVA_OK ? SoundTaken::usable : SoundTaken::unusable;
}

// Lets go of a sound track whose sound cannot be set up: the movie plays without it, and a later
// sound track may be taken instead.
void dropSoundTrack(DecoderSession& s) {
  endSound(s);
  if (s.sampleHandle != nullptr) {
    if (s.sampleHandleLocked) pf::unlockHandle(s.sampleHandle);
    pf::disposeHandle(s.sampleHandle);
  }
  if (s.soundDescription != nullptr) pf::disposeHandle(s.soundDescription);
  s.sampleHandle = nullptr;
  s.sampleHandleLocked = 0;
  s.soundDescription = nullptr;
  s.soundTrack = nullptr;
  s.soundMedia = nullptr;
  s.deliveredAudioFormat.channels = 0;
  s.streamInfo.streams &= ~ORVA_STREAM_AUDIO;
}

int32_t openSession(DecoderSession& s, const ORVA_Char16* path, int32_t pixelFormat, double startSeconds) {
  if (pixelFormat != 1) return ORVA_ERR_FAILED;
  s.deliveredAudioFormat.sampleRate = 44100;
  s.deliveredAudioFormat.bitsPerSample = 16;
  s.pixelFormat = 1;
  s.reportedAudioFormat = s.deliveredAudioFormat;
  s.videoSearchInclusive = 1;

  const int32_t pathSize = pf::utf16ToMultiByte(path, nullptr, 0);
  if (pathSize == 0) return ORVA_ERR_FAILED;
  auto ansiPath = std::unique_ptr<char[]>(new (std::nothrow) char[size_t(pathSize) + 3]);
  if (!ansiPath || pf::utf16ToMultiByte(path, ansiPath.get(), pathSize + 2) == 0) return ORVA_ERR_FAILED;
  const pf::OSErr opened = openMovie(ansiPath.get(), &s.movie, &s.movieFileRef, &s.movieResourceId);
  ansiPath.reset();
  if (opened != pf::err::noErr) return ORVA_ERR_FAILED;
  s.movieOpen = 1;

  pf::Rect box;
  pf::movieBox(s.movie, &box);
  if (!toolboxAnswered()) return ORVA_ERR_FAILED;
  s.videoFormat.width = int32_t(box.right) - int32_t(box.left);
  s.videoFormat.height = int32_t(box.bottom) - int32_t(box.top);
  s.videoFormat.pixelAspect = 1.0;
  // The frame buffer takes the whole box, zero at opening: a damaged track header or matrix
  // stating a box of tens of thousands of pixels a side would cost gigabytes once drawn.
  if (s.videoFormat.width < 0 || s.videoFormat.height < 0 || s.videoFormat.width > kMaxMovieBoxSide ||
      s.videoFormat.height > kMaxMovieBoxSide)
    return ORVA_ERR_FAILED;

  s.frameStride = s.videoFormat.width * 3;
  const size_t frameBytes = size_t(s.frameStride) * size_t(s.videoFormat.height);
  constexpr size_t kFrameAlignment = 64;
  s.frameBuffer.reset(static_cast<uint8_t*>(std::calloc(frameBytes + kFrameAlignment, 1)));
  if (!s.frameBuffer) return ORVA_ERR_FAILED;
  const uintptr_t start = reinterpret_cast<uintptr_t>(s.frameBuffer.get());
  s.framePixels = s.frameBuffer.get() + (kFrameAlignment - start % kFrameAlignment) % kFrameAlignment;
  // The movie draws its pictures in the host's byte order straight into the buffer it is handed.
  if (pf::newOffscreenOverMemory(&s.offscreen, pf::kPixelFormat24RGB, &box, nullptr, nullptr, 0, s.framePixels,
                                 s.frameStride) != pf::err::noErr)
    return ORVA_ERR_FAILED;
  s.offscreenCreated = 1;
  const pf::GraphicsDevice device = pf::offscreenDevice(s.offscreen);
  if (!toolboxAnswered()) return ORVA_ERR_FAILED;
  pf::setMovieDrawingDestination(s.movie, s.offscreen, device);
  if (!toolboxAnswered()) return ORVA_ERR_FAILED;

  s.movieDuration = pf::movieDuration(s.movie);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;
  s.movieTimeScale = pf::movieTimeScale(s.movie);
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_FAILED;

  s.streamInfo.streams |= ORVA_STREAM_VIDEO;
  s.streamInfo.duration = double(s.movieDuration) / double(s.movieTimeScale);

  const int32_t trackCount = pf::movieTrackCount(s.movie);
  if (!toolboxAnswered()) return ORVA_ERR_FAILED;
  if (trackCount < 1) return ORVA_OK;
  for (int32_t index = 1; index <= trackCount; ++index) {
    // A track the platform cannot find or describe is passed over, as one of no known type.
    pf::Track track = pf::movieTrackByIndex(s.movie, index);
    if (!toolboxAnswered()) continue;
    pf::Media media = pf::trackMedia(track);
    if (!toolboxAnswered()) continue;
    pf::FourCC type = 0;
    pf::mediaType(media, &type, nullptr, nullptr);
    if (!toolboxAnswered()) continue;
    if (type == pf::kMediaTypeSound && (s.streamInfo.streams & ORVA_STREAM_AUDIO) == 0) {
      // A sound track whose sound is unusable does not refuse the movie: it opens with what
      // plays, and without sound it answers as a movie without sound.
      const SoundTaken taken = takeSoundTrack(s, track, media, startSeconds);
      if (taken == SoundTaken::failed) return ORVA_ERR_FAILED;
      if (taken == SoundTaken::unusable) dropSoundTrack(s);
    } else if (type == pf::kMediaTypeVideo && !s.videoTrackTaken) {
      s.videoTrackTaken = 1;
      s.videoTrackOffset = pf::trackOffset(track);
      if (!toolboxAnswered()) return ORVA_ERR_FAILED;
      // The position is a movie time: the track's offset is not taken off here, so that the
      // search for the next picture and the reported times agree with the sound's.
      s.videoTime = truncateToInt64(double(s.movieTimeScale) * startSeconds);
    }
  }
  return ORVA_OK;
}

}  // namespace

void ORVA_CALL destroySession(ORVA_DecoderSession* session) {
  abi::atBoundary([&] {
    if (session == nullptr) return;
    std::unique_ptr<DecoderSession> owned(stateOf(session));
    DecoderSession& s = *owned;
    if (s.movieOpen) {
      if (s.movieFileRef != 0) pf::closeMovieFile(s.movieFileRef);
      if (s.movie != nullptr) pf::disposeMovie(s.movie);
    }
    if (s.offscreenCreated) pf::disposeOffscreen(s.offscreen);
    s.frameBuffer.reset();
    endSound(s);
    if (s.streamInfo.streams & ORVA_STREAM_AUDIO) {
      if (s.sampleHandle != nullptr) {
        if (s.sampleHandleLocked) pf::unlockHandle(s.sampleHandle);
        pf::disposeHandle(s.sampleHandle);
      }
      if (s.soundDescription != nullptr) pf::disposeHandle(s.soundDescription);
    }
    s.outputBuffer.reset();
  });
}

int32_t openDecoderSession(ORVA_DecoderSession** session, const ORVA_Char16* path, int32_t pixelFormat,
                           double startSeconds) {
  auto made = std::unique_ptr<DecoderSession>(new (std::nothrow) DecoderSession{});
  if (!made) return ORVA_ERR_FAILED;
  fillSlots(made->slots);
  int32_t result = ORVA_ERR_FAILED;
  try {
    result = openSession(*made, path, pixelFormat, startSeconds);
  } catch (...) {
    result = ORVA_ERR_FAILED;
  }
  if (result != ORVA_OK) {
    destroySession(&made.release()->slots);
    return result;
  }
  *session = &made.release()->slots;
  return ORVA_OK;
}

}  // namespace orva::decoder
