// Each of the platform operations a decoder session calls, failed once through the platform's
// fault injection (the decoder faults fuzzer does the same at random): the session must look at
// every result before it uses the answer, and a failure in the middle of reading must not look
// like a normal end. These tests link the core, where the fault table lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "decoder_session.h"
#include "orva.h"
#include "platform/movie/media_samples.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movie_time.h"
#include "platform/movie/movies.h"
#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/file_specs.h"
#include "platform/runtime/memory.h"
#include "platform/sound/sound_converter.h"
#include "platform/video/movie_drawing.h"
#include "platform/video/offscreen.h"
#include "platform/video/regions.h"
#include "test_paths.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVA_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_TEST_LEAK_CHECKS 1
#endif
#endif
#if defined(ORVA_TEST_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace orva::test {
namespace {

namespace pf = orva::platform;

// A release that fails does nothing, so what it should have released is never freed: a leak by
// design of the fault, not of the decoder. The leak checker is told to pass over what is
// allocated meanwhile (and what only that holds). Regions are an exception: drawing takes one
// from the platform's pool, allocated before, the one put back last; so one of this row's own
// is put back first and passed over by its address.
class LeaksAllowed {
 public:
  explicit LeaksAllowed(bool allowed) : allowed_(allowed) {
#if defined(ORVA_TEST_LEAK_CHECKS)
    if (!allowed_) return;
    __lsan_disable();
    pf::Region region = pf::newRegion();
    pf::disposeRegion(region);
    __lsan_ignore_object(region);
#endif
  }
  ~LeaksAllowed() {
#if defined(ORVA_TEST_LEAK_CHECKS)
    if (allowed_) __lsan_enable();
#endif
  }
  LeaksAllowed(const LeaksAllowed&) = delete;
  LeaksAllowed& operator=(const LeaksAllowed&) = delete;

 private:
  [[maybe_unused]] bool allowed_;
};

class OperationFaults : public CoreDecoderTest {
 protected:
  pf::faults::ScopedFaults faults;
};

constexpr int32_t kFailsToOpen = ORVA_ERR_FAILED;
constexpr int32_t kNotReached = 1;  // the session did not open, so nothing was read

TEST_F(OperationFaults, EachOperationFailedOnce) {
  struct Case {
    const char* what;
    pf::Selector selector;
    int nth;
    int32_t open;
    int32_t picture = kNotReached;     // the first NextVideoFrame
    int32_t sound = kNotReached;       // the first ReadAudio
    int32_t soundAfterSeek = ORVA_OK;  // ReadAudio after a seek, with nothing armed
  };
  constexpr int32_t ok = ORVA_OK, decode = ORVA_ERR_DECODE, end = ORVA_ERR_END_OF_STREAM, none = ORVA_ERR_NO_STREAM;
  const Case cases[] = {
      // Opening the movie.
      {"the file record of the path", pf::kSelMakeFileSpec, 1, kFailsToOpen},
      {"the read-write open: read only instead", pf::kSelOpenMovieFile, 1, ok, ok, ok},
      {"the movie", pf::kSelNewMovieFromFile, 1, kFailsToOpen},
      {"the movie box", pf::kSelMovieBox, 1, kFailsToOpen},
      {"the offscreen", pf::kSelNewOffscreenOverMemory, 1, kFailsToOpen},
      {"the offscreen's device", pf::kSelOffscreenDevice, 1, kFailsToOpen},
      {"the drawing destination", pf::kSelSetMovieDrawingDestination, 1, kFailsToOpen},
      {"the movie duration", pf::kSelMovieDuration, 1, kFailsToOpen},
      {"the movie time scale", pf::kSelMovieTimeScale, 1, kFailsToOpen},
      {"the track count", pf::kSelMovieTrackCount, 1, kFailsToOpen},
      // Track 1 is the video track: passed over, the movie still draws its pictures.
      {"the track look-up: the track is passed over", pf::kSelMovieTrackByIndex, 1, ok, ok, ok},
      {"the track's media: the track is passed over", pf::kSelTrackMedia, 1, ok, ok, ok},
      {"the media type: the track is passed over", pf::kSelMediaType, 1, ok, ok, ok},
      {"the video track's offset", pf::kSelTrackOffset, 1, kFailsToOpen},
      // Taking the sound track (track 2): a sound track whose sound is unusable leaves the movie
      // without sound; the session's own handles fail the opening.
      {"the sound's time scale", pf::kSelMediaTimeScale, 1, ok, ok, none, none},
      {"the sound's duration", pf::kSelMediaDuration, 1, ok, ok, none, none},
      {"the sound track's offset", pf::kSelTrackOffset, 2, ok, ok, none, none},
      {"the sound's media start", pf::kSelTrackMediaStart, 1, ok, ok, none, none},
      {"the sound's media end", pf::kSelTrackMediaEnd, 1, ok, ok, none, none},
      {"the sample handle", pf::kSelNewHandle, 1, kFailsToOpen},
      {"the sample handle moved high", pf::kSelMoveHandleHigh, 1, kFailsToOpen},
      {"the sample handle locked", pf::kSelLockHandle, 1, kFailsToOpen},
      {"the description handle", pf::kSelNewHandle, 2, kFailsToOpen},
      {"the sound description", pf::kSelReadMediaSamples, 1, ok, ok, none, none},
      {"the read start: the sound starts at the position, without run-up", pf::kSelMediaReadStart, 1, ok, ok, ok},
      {"the description locked", pf::kSelLockHandle, 2, ok, ok, none, none},
      // Setting up the converter; AAC keeps its configuration in the description's 'wave'.
      {"the converter", pf::kSelOpenSoundConverter, 1, ok, ok, none, none},
      {"the sound's packet geometry", pf::kSelMediaSoundGeometry, 1, ok, ok, none, none},
      {"the extension handle", pf::kSelNewHandle, 3, ok, ok, none, none},
      {"the 'wave' extension", pf::kSelCopySoundDescriptionExtension, 1, ok, ok, none, none},
      // The first call reads the description's size inside the platform; the second is the
      // 'wave' handle's, whose 0 once made a 1-byte block that the walk read past.
      {"the 'wave' handle's size", pf::kSelHandleSize, 2, ok, ok, none, none},
      {"the 'wave' handle locked", pf::kSelLockHandle, 3, ok, ok, none, none},
      {"the 'wave' block", pf::kSelNewPointer, 1, ok, ok, none, none},
      {"the 'wave' bytes copied", pf::kSelCopyBytes, 1, ok, ok, none, none},
      {"the packet geometry given to the converter", pf::kSelSetSoundConverterInfo, 2, ok, ok, none, none},
      {"the 'wave' given to the converter", pf::kSelSetSoundConverterInfo, 3, ok, ok, none, none},
      {"the frames to skip given to the converter", pf::kSelSetSoundConverterInfo, 4, ok, ok, none, none},
      {"the converter's buffer sizes", pf::kSelSoundConverterBufferSizes, 1, ok, ok, none, none},
      {"the conversion's start", pf::kSelBeginSoundConversion, 1, ok, ok, none, none},
      // Results of releases are not looked at: a release that fails leaves nothing to do.
      {"the 'wave' block released", pf::kSelDisposePointer, 1, ok, ok, ok},
      {"the description unlocked", pf::kSelUnlockHandle, 1, ok, ok, ok},
      {"a handle released", pf::kSelDisposeHandle, 1, ok, ok, ok},
      {"a region released", pf::kSelDisposeRegion, 1, ok, ok, ok},
      {"the movie file closed", pf::kSelCloseMovieFile, 1, ok, ok, ok},
      {"the movie released", pf::kSelDisposeMovie, 1, ok, ok, ok},
      {"the offscreen released", pf::kSelDisposeOffscreen, 1, ok, ok, ok},
      {"the conversion ended", pf::kSelEndSoundConversion, 1, ok, ok, ok},
      {"the converter closed", pf::kSelCloseSoundConverter, 1, ok, ok, ok},
      // Stepping to and drawing the first picture: a search that fails finds nothing; a picture
      // that cannot be drawn keeps the previous one (the step still answers ORVA_OK).
      {"the search for the next picture", pf::kSelNextInterestingTime, 1, ok, end, ok},
      {"the movie time set", pf::kSelSetMovieTime, 1, ok, ok, ok},
      {"the region for the clip", pf::kSelNewRegion, 1, ok, ok, ok},
      {"the clip saved", pf::kSelSaveClip, 1, ok, ok, ok},
      {"the movie box for the clip", pf::kSelMovieBox, 2, ok, ok, ok},
      {"the clip set", pf::kSelClipToRect, 1, ok, ok, ok},
      {"the movie updated", pf::kSelUpdateMovie, 1, ok, ok, ok},
      {"the movie serviced", pf::kSelServiceMovie, 1, ok, ok, ok},
      // The picture is drawn by then; each drawing sets the clip it needs again.
      {"the clip restored", pf::kSelRestoreClip, 1, ok, ok, ok},
      // Reading the first chunk of sound.
      {"the sound's samples", pf::kSelReadMediaSamples, 2, ok, ok, decode},
      {"the sizes of the sound's packets", pf::kSelMediaLastPacketSizes, 1, ok, ok, decode},
      {"the conversion", pf::kSelFillSoundConverterBuffer, 1, ok, ok, decode},
  };
  const pf::Selector releases[] = {pf::kSelDisposePointer, pf::kSelDisposeHandle,    pf::kSelDisposeRegion,
                                   pf::kSelDisposeMovie,   pf::kSelDisposeOffscreen, pf::kSelCloseSoundConverter};
  const std::string movie = fixturePath("av_h264_bframes_aac.mov");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LeaksAllowed leaks(std::find(std::begin(releases), std::end(releases), c.selector) != std::end(releases));
    pf::faults::disarmAll();
    pf::faults::armFault(c.selector, c.nth, pf::err::memFull);
    Session session(decoder, movie);
    ASSERT_EQ(session.openResult, c.open);
    if (session.openResult != ORVA_OK) continue;
    EXPECT_EQ(session.s->NextVideoFrame(session.s), c.picture);
    EXPECT_EQ(session.s->ReadAudio(session.s), c.sound);
    // Armed once: after a failed step the next picture comes, and after a seek the sound.
    pf::faults::disarmAll();
    EXPECT_EQ(session.s->NextVideoFrame(session.s), ORVA_OK);
    ASSERT_EQ(session.s->Seek(session.s, 0.5), ORVA_OK);
    EXPECT_EQ(session.s->ReadAudio(session.s), c.soundAfterSeek);
  }
}

}  // namespace
}  // namespace orva::test
