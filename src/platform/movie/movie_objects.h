// The platform's movie, track and media objects. Callers hold them as opaque pointers
// and release them through the dispose operations; only the platform's own files see inside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/container/movie_reader.h"
#include "platform/container/movie_writer.h"
#include "platform/container/sample_index.h"
#include "platform/container/sample_table_builder.h"
#include "platform/formats/sound_descriptions.h"
#include "platform/movie/track_timeline.h"
#include "platform/runtime/types.h"

namespace orva::platform {

struct MovieObject;
struct TrackObject;

// What a layer above keeps with a movie or a track (the picture side: the drawing destination,
// a track's decoder). The movie owns it and lets it go before the track's media.
struct Attachment {
  virtual ~Attachment() = default;
};

// What a media being written keeps: its sample table as it grows, and whether it is in editing.
struct MediaWriting {
  container::SampleTableBuilder samples;
  // Every block of samples added, where its bytes went: the chunks of the written movie.
  std::vector<container::AddedBlock> blocks;
  bool editing = false;
  // The description handed over last, as it came, and its index: a run of samples of one
  // description is not converted again at every sample.
  std::vector<uint8_t> lastDescription;
  uint32_t lastDescriptionIndex = 0;
};

struct MediaObject {
  TrackObject* track = nullptr;
  // Only for a media being written.
  std::unique_ptr<MediaWriting> writing;
  // Built on first use; nothing when the track's sample tables cannot be indexed.
  const container::SampleIndex* sampleIndex();
  // Sound: the packet geometry of a description (1-based) as this media's samples hold it, null
  // when it cannot be read. Samples that last longer than one unit are packets: when their sizes
  // are not the description's packet size, the geometry says one packet per sample.
  const formats::SoundPacketGeometry* soundGeometry(uint32_t descriptionIndex);
  // Sound: whether every sample lasts one unit (one sample per PCM frame, QuickTime's layout).
  bool soundSamplesAreFrames();
  // Sizes of the packets last read, kept for the sound converter (capacity reused).
  std::vector<uint32_t> packetSizes;

 private:
  const container::SampleIndex* soundIndex();
  bool indexTried_ = false;
  std::optional<container::SampleIndex> index_;
  std::vector<formats::SoundPacketGeometry> geometries_;
  std::vector<bool> geometryKnown_;
  bool samplesAreFrames_ = true;
};

struct TrackObject {
  MovieObject* movie = nullptr;
  const container::Track* data = nullptr;
  // A track being written owns its data (data then points to it), which grows with its media.
  std::unique_ptr<container::Track> written;
  MediaObject media;
  // Start of the track in the movie, movie time units: its leading empty edits.
  int64_t offset = 0;
  // Where the track draws in the movie's coordinates: its box after its matrix.
  Rect box;
  // When each sample shows in the movie, made on first use; null when the track has no sample
  // index or no time scale.
  TrackTimeline* timeline();
  // The picture side's, made when the track is first drawn.
  std::unique_ptr<Attachment> drawing;

 private:
  bool timelineTried_ = false;
  std::unique_ptr<TrackTimeline> timeline_;
};

struct MovieObject {
  // Shared with the file reference: a movie can outlive the closing of its file reference.
  std::shared_ptr<const container::MovieFile> file;
  // A movie being written: the file its media data and movie atom go to.
  std::shared_ptr<container::MovieFileWriter> output;
  container::Movie model;
  std::vector<std::unique_ptr<TrackObject>> tracks;
  Rect box;
  // The picture side's: the drawing destination.
  std::unique_ptr<Attachment> drawing;
  TimeValue currentTime = 0;
  MovieMoment currentExact;
  // The last time the search for the next sample returned, the exact moment it stands for, and
  // the track and the start in its timeline that gave it.
  struct {
    bool valid = false;
    TimeValue time = 0;
    const TrackObject* track = nullptr;
    SampleStart start;
  } lastFound;
};

}  // namespace orva::platform
