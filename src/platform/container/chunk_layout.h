// Where a written movie's samples go in its media data: each track's blocks (as the writer added
// them) grouped into chunks of about half a second, and the chunks of all tracks in the order
// they play, so that a player reading the file front to back finds the sound beside the pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// Samples added at once: their bytes lie back to back at offset.
struct AddedBlock {
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint32_t samples = 0;           // entries of the track's sample tables
  uint64_t duration = 0;          // media time units
  uint32_t descriptionIndex = 0;  // 1-based
};

// One chunk of the laid-out media data: bytes from `from` (where they are) go to `to`.
struct ChunkMove {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t bytes = 0;
};

constexpr double kInterleaveSeconds = 0.5;

// Groups each track's blocks (blocks[t] for movie.tracks[t], in the order added, which is the
// order of the track's samples) into chunks: a chunk grows while its blocks follow one another in
// the file with one description, up to kInterleaveSeconds of media time (a longer block is a chunk
// of its own), and a new one begins
// where an edit's media begins (players that honour edits start reading at a chunk). The chunks
// of all tracks are ordered by the movie time at which they begin to play (ties: the earlier
// track first) and laid back to back from dataStart. Each track's sample-to-chunk and chunk
// offset tables are rewritten for that layout; moves receives every chunk's move, in the new
// order. Result::malformed when a track's blocks do not account for its samples.
Result interleaveChunks(Movie& movie, const std::vector<std::vector<AddedBlock>>& blocks, uint64_t dataStart,
                        std::vector<ChunkMove>& moves);

}  // namespace orva::platform::container
