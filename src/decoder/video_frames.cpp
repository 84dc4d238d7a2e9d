// Delivering the movie's pictures: stepping from one video sample to the next and drawing each,
// converted once to red, green, blue, into the offscreen over the host's frame buffer.
#include <climits>

#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "decoder/decoder_slots.h"
#include "platform/movie/movie_time.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/movie/movies.h"
#include "platform/video/movie_drawing.h"
#include "platform/video/regions.h"

namespace orva::decoder {
namespace {

namespace pf = orva::platform;

// The movie draws its current picture into the offscreen, within the movie box. A drawing that
// fails leaves the offscreen as it was (or partly drawn): the step answers the same either way.
void drawCurrentPicture(DecoderSession& s) {
  if (s.movie == nullptr) return;
  pf::Region savedClip = pf::newRegion();
  if (savedClip == nullptr) return;
  pf::saveClip(savedClip);
  if (pf::movieToolboxError() == pf::err::noErr) {
    pf::Rect box;
    pf::movieBox(s.movie, &box);
    if (pf::movieToolboxError() == pf::err::noErr) {
      pf::clipToRect(&box);
      if (pf::movieToolboxError() == pf::err::noErr) {
        pf::updateMovie(s.movie);
        pf::serviceMovie(s.movie, 0);
      }
    }
    pf::restoreClip(savedClip);
  }
  pf::disposeRegion(savedClip);
}

// Answers ORVA_OK or ORVA_ERR_END_OF_STREAM only: hosts step while the answer is ORVA_OK. A
// sample whose picture cannot be decoded or drawn keeps the previous picture for its time.
int32_t stepToNextFrame(DecoderSession& s) {
  static constexpr pf::FourCC kVideoOnly[1] = {pf::kMediaTypeVideo};
  // The first step after opening or seeking also takes a sample that begins exactly at the
  // position: the search finds times after its start, and a movie opened at 0 would otherwise
  // lose its first picture.
  pf::TimeValue searchFrom = s.videoTime;
  if (s.videoSearchInclusive && searchFrom > INT64_MIN) --searchFrom;
  pf::TimeValue found = -1;
  // A search that fails finds nothing (-1): no further picture can be had.
  pf::nextInterestingTime(s.movie, pf::kNextMediaSample, 1, kVideoOnly, searchFrom, 0, &found, nullptr);
  if (found == -1) return ORVA_ERR_END_OF_STREAM;
  s.videoSearchInclusive = 0;
  s.videoTime = found;
  pf::setMovieTime(s.movie, found);
  // Without the movie at the new time, drawing would show the picture of another time.
  if (pf::movieToolboxError() != pf::err::noErr) return ORVA_OK;
  // Drawing allocates in the platform; running out of memory there keeps the previous picture.
  abi::atBoundary([&] { drawCurrentPicture(s); });
  return ORVA_OK;
}

}  // namespace

int32_t ORVA_CALL nextVideoFrame(ORVA_DecoderSession* session) {
  // Finding a picture allocates in the platform; running out of memory there must not reach the
  // host as an exception, and no further picture is found.
  return abi::atBoundary<int32_t>(ORVA_ERR_END_OF_STREAM, [&] { return stepToNextFrame(*stateOf(session)); });
}

// videoTime is already a movie time: no track offset is added.
double ORVA_CALL videoTime(ORVA_DecoderSession* session) {
  const DecoderSession& s = *stateOf(session);
  return double(s.videoTime) / double(s.movieTimeScale);
}

int32_t ORVA_CALL videoFrame(ORVA_DecoderSession* session, const uint8_t** pixels, int32_t* stride) {
  if (abi::anyNull(pixels, stride)) return ORVA_OK;
  DecoderSession& s = *stateOf(session);
  *pixels = s.framePixels;
  *stride = s.frameStride;
  return ORVA_OK;
}

}  // namespace orva::decoder
