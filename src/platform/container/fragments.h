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

// What the fragments of one file may add. Samples: no more than the file has bytes. Memory: a
// run of samples that repeat the defaults costs a few table entries however many samples it
// counts, but joining it to a track may list its samples one by one (sizes, sync sample numbers);
// such listed entries are paid for by the bytes of the tables that describe the samples (the
// movie atom and the fragment atoms read so far), never by the size of the file, whose bytes may
// be a hole.
struct FragmentBudget {
  static constexpr uint64_t kListedEntriesPerTableByte = 4;
  explicit FragmentBudget(uint64_t fileSize) : fileSize(fileSize), samplesLeft(fileSize) {}
  uint64_t listedEntriesLeft() const {
    const uint64_t allowed = tableBytes * kListedEntriesPerTableByte;
    return allowed > listedEntries ? allowed - listedEntries : 0;
  }
  uint64_t fileSize = 0;
  uint64_t samplesLeft = 0;
  uint64_t tableBytes = 0;     // of the movie atom and the fragment atoms read so far
  uint64_t listedEntries = 0;  // entries the fragments listed one per sample so far
};

// The defaults of a movie atom's 'mvex' (payload: the bytes after the 'moov' header); empty when
// there is none. Result::malformed when 'mvex' or a 'trex' in it is cut short.
Result readTrackFragmentDefaults(std::span<const uint8_t> moviePayload, std::vector<TrackFragmentDefaults>& defaults);

// Adds the samples of one movie fragment atom (payload: the bytes after its header; moofOffset:
// the file offset of its first byte) to movie's tracks. Result::malformed, with movie unchanged,
// when the fragment is malformed: an atom cut short or past its parent, a run's count larger than
// its atom or beyond the budget (samples, or entries listed one per sample), a track id no track has, a description
// index of 0 or beyond the track's descriptions, samples whose bytes lie outside the file, or tables that would pass 32
// bits.
Result appendMovieFragment(std::span<const uint8_t> moofPayload, uint64_t moofOffset,
                           std::span<const TrackFragmentDefaults> defaults, FragmentBudget& budget, Movie& movie);

// After the fragments: a track whose last edit plays media for a duration of 0 plays it to the
// end of its media; a movie whose header gives a shorter duration than a track now has (an empty
// movie atom gives 0) lasts as long as its longest track.
void coverFragmentsInMovieDuration(Movie& movie);

}  // namespace orva::platform::container
