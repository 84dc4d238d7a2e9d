// The platform's movie, track, media and offscreen objects. Callers hold them as opaque pointers
// and release them through the dispose operations; only the platform's own files see inside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/sound/sound_description.h"
#include "platform/types.h"

namespace orva::platform {

struct MovieObject;
struct TrackObject;
class TrackTimeline;
struct TrackDrawing;

// What drawing a visual track needs, made on first use.
struct TrackPictures {
  TrackPictures();
  ~TrackPictures();
  std::unique_ptr<TrackTimeline> timeline;
  // The decoder and its sample source, made when the track is first drawn.
  std::unique_ptr<TrackDrawing> drawing;
};

// A pixel buffer the movie draws into: caller memory, rows of rowBytes bytes, "24BG" byte order.
struct OffscreenObject {
  FourCC pixelFormat = 0;
  Rect bounds;
  uint8_t* pixels = nullptr;
  int32_t rowBytes = 0;
};

struct MediaObject {
  TrackObject* track = nullptr;
  // Built on first use; nothing when the track's sample tables cannot be indexed.
  const container::SampleIndex* sampleIndex();
  // Sound: the packet geometry of a description (1-based), null when it cannot be read.
  const SoundPacketGeometry* soundGeometry(uint32_t descriptionIndex);
  // Sizes of the packets last read, kept for the sound converter (capacity reused).
  std::vector<uint32_t> packetSizes;

 private:
  const container::SampleIndex* soundIndex();
  bool indexTried_ = false;
  std::optional<container::SampleIndex> index_;
  std::vector<SoundPacketGeometry> geometries_;
  std::vector<bool> geometryKnown_;
};

struct TrackObject {
  MovieObject* movie = nullptr;
  const container::Track* data = nullptr;
  MediaObject media;
  // Start of the track in the movie, movie time units: its leading empty edits.
  int64_t offset = 0;
  // Where the track draws in the movie's coordinates: its box after its matrix.
  Rect box;
  // Null when the track cannot be drawn (no sample tables, no time scale).
  TrackPictures* pictures();

 private:
  bool picturesTried_ = false;
  std::unique_ptr<TrackPictures> pictures_;
};

struct MovieObject {
  // Shared with the file reference: a movie can outlive the closing of its file reference.
  std::shared_ptr<const container::MovieFile> file;
  container::Movie model;
  std::vector<std::unique_ptr<TrackObject>> tracks;
  Rect box;
  OffscreenObject* destination = nullptr;
  TimeValue currentTime = 0;
  double currentExact = 0;
  // The last time the search for the next sample returned, and the exact moment it stands for.
  struct {
    bool valid = false;
    TimeValue time = 0;
    double exact = 0;
  } lastFound;
};

}  // namespace orva::platform
