// Delivering the movie's pictures: stepping from one video sample to the next and drawing each,
// converted once to red, green, blue, into the offscreen over the host's frame buffer.
#include <climits>

#include "abi/boundary.h"
#include "decoder/decoder_slots.h"
#include "platform/movie/movie_time.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/movie/movies.h"
#include "platform/video/movie_drawing.h"
#include "platform/video/regions.h"

namespace orva::decoder {
namespace {

namespace pf = orva::platform;

// The movie draws its current picture into the offscreen, within the movie box. False when a
// step failed: the picture may then be the previous one, or partly drawn.
bool drawStep(DecoderSession& s) {
  if (s.movie == nullptr) return false;
  pf::Region savedClip = pf::newRegion();
  if (savedClip == nullptr) return false;
  bool drawn = false;
  pf::saveClip(savedClip);
  if (pf::movieToolboxError() == pf::err::noErr) {
    pf::Rect box;
    pf::movieBox(s.movie, &box);
    if (pf::movieToolboxError() == pf::err::noErr) {
      pf::clipToRect(&box);
      if (pf::movieToolboxError() == pf::err::noErr) {
        pf::updateMovie(s.movie);
        drawn = pf::movieToolboxError() == pf::err::noErr;
        pf::serviceMovie(s.movie, 0);
        drawn = drawn && pf::movieToolboxError() == pf::err::noErr;
      }
    }
    pf::restoreClip(savedClip);
  }
  pf::disposeRegion(savedClip);
  return drawn;
}

int32_t stepToNextFrame(DecoderSession& s) {
  static constexpr pf::FourCC kVideoOnly[1] = {pf::kMediaTypeVideo};
  // The first step after opening or seeking also takes a sample that begins exactly at the
  // position: the search finds times after its start, and a movie opened at 0 would otherwise
  // lose its first picture.
  pf::TimeValue searchFrom = s.videoTime;
  if (s.videoSearchInclusive && searchFrom > INT64_MIN) --searchFrom;
  pf::TimeValue found = -1;
  pf::nextInterestingTime(s.movie, pf::kNextMediaSample, 1, kVideoOnly, searchFrom, 0, &found, nullptr);
  // A search that failed is not the end of the pictures.
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_ERR_DECODE;
  if (found == -1) return ORVA_ERR_END_OF_STREAM;
  s.videoSearchInclusive = 0;
  s.videoTime = found;
  pf::setMovieTime(s.movie, found);
  // Without the movie at the new time, drawing would show the picture of the old one.
  const bool drawn = pf::movieToolboxError() == pf::err::noErr && drawStep(s);
  // The time has moved on either way, so that the next step goes past a picture that cannot be
  // drawn.
  return drawn ? ORVA_OK : ORVA_ERR_DECODE;
}

}  // namespace

int32_t ORVA_CALL nextVideoFrame(ORVA_DecoderSession* session) {
  // Finding or drawing a picture allocates in the platform; running out of memory there must not
  // reach the host as an exception.
  return abi::atBoundary<int32_t>(ORVA_ERR_DECODE, [&] { return stepToNextFrame(*stateOf(session)); });
}

// videoTime is already a movie time: no track offset is added.
double ORVA_CALL videoTime(ORVA_DecoderSession* session) {
  const DecoderSession& s = *stateOf(session);
  return double(s.videoTime) / double(s.movieTimeScale);
}

int32_t ORVA_CALL videoFrame(ORVA_DecoderSession* session, const uint8_t** pixels, int32_t* stride) {
  DecoderSession& s = *stateOf(session);
  *pixels = s.framePixels;
  *stride = s.frameStride;
  return ORVA_OK;
}

}  // namespace orva::decoder
