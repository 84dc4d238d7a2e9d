// Movie fragments (ISO/IEC 14496-12 section 8.8): a movie atom whose 'mvex' says that movie
// fragment atoms ('moof') follow, each adding samples to its tracks through track fragments
// ('traf': 'tfhd', 'tfdt', 'trun'). Screen recorders, streaming tools and some cameras write them.
// The fragments' samples join each track's sample tables as if the movie atom had listed them:
// every track run becomes one chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// A track's defaults for its fragments ('trex').
struct TrackFragmentDefaults {
  uint32_t trackId = 0;
  uint32_t descriptionIndex = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// What the fragments of one file may add: the samples of every fragment together take at least
// one byte of the file each, so no more samples than the file has bytes can be real.
struct FragmentBudget {
  explicit FragmentBudget(uint64_t fileSize) : fileSize(fileSize), samplesLeft(fileSize) {}
  uint64_t fileSize = 0;
  uint64_t samplesLeft = 0;
};

// The defaults of a movie atom's 'mvex' (payload: the bytes after the 'moov' header); empty when
// there is none. Result::malformed when 'mvex' or a 'trex' in it is cut short.
Result readTrackFragmentDefaults(std::span<const uint8_t> moviePayload, std::vector<TrackFragmentDefaults>& defaults);

// Adds the samples of one movie fragment atom (payload: the bytes after its header; moofOffset:
// the file offset of its first byte) to movie's tracks. Result::malformed, with movie unchanged,
// when the fragment is malformed: an atom cut short or past its parent, a run's count larger than
// its atom or beyond the budget, a track id no track has, a description index of 0 or beyond the
// track's descriptions, samples whose bytes lie outside the file, or tables that would pass 32
// bits.
Result appendMovieFragment(std::span<const uint8_t> moofPayload, uint64_t moofOffset,
                           std::span<const TrackFragmentDefaults> defaults, FragmentBudget& budget, Movie& movie);

// After the fragments: a track whose last edit plays media for a duration of 0 plays it to the
// end of its media; a movie whose header gives a shorter duration than a track now has (an empty
// movie atom gives 0) lasts as long as its longest track.
void coverFragmentsInMovieDuration(Movie& movie);

}  // namespace orva::platform::container
