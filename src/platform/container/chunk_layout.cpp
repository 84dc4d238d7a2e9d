/*
 * Plans where each chunk of media goes and rewrites the sample tables to match, without moving
 * media bytes itself. Blocks are first merged into chunks track by track, then all chunks are
 * sorted by start time, and a last pass assigns offsets in that order. The tables are touched only
 * after every track has passed its sample count check, so a malformed result leaves the movie
 * unchanged.
 */
#include "platform/container/chunk_layout.h"

#include <algorithm>

namespace orva::platform::container {
namespace {

struct PlannedChunk {
  size_t track = 0;
  double start = 0;  // movie time, seconds
  uint64_t from = 0;
  uint64_t bytes = 0;
  uint32_t samples = 0;
  uint32_t descriptionIndex = 0;
};

// Where the track's media begins to play: the movie time (seconds) of its first edit that shows
// media, and that edit's media time. Without edits the media plays from 0 at 0.
void playOrigin(const Movie& movie, const Track& track, double& movieSeconds, int64_t& mediaTime) {
  movieSeconds = 0;
  mediaTime = 0;
  int64_t elapsed = 0;
  for (const Edit& edit : track.edits) {
    if (edit.mediaTime >= 0) {
      movieSeconds = movie.timeScale > 0 ? double(elapsed) / movie.timeScale : 0;
      mediaTime = edit.mediaTime;
      return;
    }
    // Empty edits delay the media: 300 units at a movie time scale of 600 put its origin at 0.5
    // seconds.
    elapsed += edit.segmentDuration;
  }
}

// Zero is left out because a track's first block begins a chunk anyway. Blocks are never split, so
// an edit that starts inside a block begins no chunk.
bool editBeginsAt(const Track& track, uint64_t mediaTime) {
  return std::any_of(track.edits.begin(), track.edits.end(), [mediaTime](const Edit& edit) {
    return edit.mediaTime > 0 && uint64_t(edit.mediaTime) == mediaTime;
  });
}

}  // namespace

Result interleaveChunks(Movie& movie, const std::vector<std::vector<AddedBlock>>& blocks, uint64_t dataStart,
                        std::vector<ChunkMove>& moves) {
  moves.clear();
  if (blocks.size() != movie.tracks.size()) return Result::malformed;
  std::vector<PlannedChunk> chunks;
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    const Track& track = movie.tracks[t];
    double originSeconds = 0;
    int64_t originMedia = 0;
    playOrigin(movie, track, originSeconds, originMedia);
    const double scale = track.mediaTimeScale > 0 ? double(track.mediaTimeScale) : 1.0;
    const double longest = kInterleaveSeconds * scale;
    uint64_t media = 0, samples = 0, openDuration = 0;
    size_t open = chunks.size();  // none open
    for (const AddedBlock& block : blocks[t]) {
      // The first test guards the others, since open may be one past the last chunk. At 48000
      // units a second longest is 24000, so the third of three blocks of 10000 begins a new chunk.
      const bool begins = open == chunks.size() || chunks[open].from + chunks[open].bytes != block.offset ||
                          chunks[open].descriptionIndex != block.descriptionIndex ||
                          double(openDuration + block.duration) > longest || editBeginsAt(track, media);
      if (begins) {
        open = chunks.size();
        chunks.push_back({t, originSeconds + (double(media) - double(originMedia)) / scale, block.offset, block.bytes,
                          block.samples, block.descriptionIndex});
        openDuration = block.duration;
      } else {
        chunks[open].bytes += block.bytes;
        chunks[open].samples += block.samples;
        openDuration += block.duration;
      }
      media += block.duration;
      samples += block.samples;
    }
    if (samples != track.samples.sampleCount) return Result::malformed;
  }
  // Start times do not fall within a track, and stability keeps equal ones in the order added, so
  // each track's chunks stay in sample order, as its tables need.
  std::stable_sort(chunks.begin(), chunks.end(), [](const PlannedChunk& a, const PlannedChunk& b) {
    return a.start < b.start || (a.start == b.start && a.track < b.track);
  });

  for (Track& track : movie.tracks) {
    track.samples.chunkOffsets.clear();
    track.samples.sampleToChunk.clear();
  }
  moves.reserve(chunks.size());
  uint64_t at = dataStart;
  for (const PlannedChunk& chunk : chunks) {
    moves.push_back({chunk.from, at, chunk.bytes});
    SampleTable& table = movie.tracks[chunk.track].samples;
    table.chunkOffsets.push_back(at);
    const auto chunkNumber = uint32_t(table.chunkOffsets.size());
    // An entry is added only where a run changes: chunks of 5, 5 and 3 samples with one
    // description give entries for chunks 1 and 3.
    if (table.sampleToChunk.empty() || table.sampleToChunk.back().samplesPerChunk != chunk.samples ||
        table.sampleToChunk.back().descriptionIndex != chunk.descriptionIndex)
      table.sampleToChunk.push_back({chunkNumber, chunk.samples, chunk.descriptionIndex});
    at += chunk.bytes;
  }
  return Result::ok;
}

}  // namespace orva::platform::container
