#include "platform/movie/media_samples.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/formats/sound_descriptions.h"
#include "platform/movie/format_results.h"
#include "platform/movie/movie_objects.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

OSErr copyIntoHandle(Handle handle, std::span<const uint8_t> bytes) {
  if (bytes.size() > size_t(std::numeric_limits<int32_t>::max())) return err::memFull;
  if (const OSErr e = setHandleSize(handle, int32_t(bytes.size()))) return e;
  if (!bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
  return err::noErr;
}

OSErr handOutDescription(const container::Track& track, uint32_t descriptionIndex, Handle description) {
  const auto& descriptions = track.samples.descriptions;
  if (descriptionIndex < 1 || descriptionIndex > descriptions.size()) return err::badFormat;
  const std::vector<uint8_t>& entry = descriptions[descriptionIndex - 1].bytes;
  if (track.handlerType != kMediaTypeSound) return copyIntoHandle(description, entry);
  std::vector<uint8_t> host;
  if (const formats::Result e = formats::makeHostSoundDescription(entry, host); e != formats::Result::ok)
    return toOSErr(e);
  return copyIntoHandle(description, host);
}

// Where a read at `time` begins: the covering sample, moved back to the start of its packet when
// the sound's samples are frames in packets (a packet is the smallest piece that can be read).
struct ReadStart {
  uint32_t sample = 0;
  const formats::SoundPacketGeometry* geometry = nullptr;  // sound only
  bool framesInPackets = false;
  uint32_t packetFrames = 1;
};

std::optional<ReadStart> findReadStart(MediaObject& media, const container::SampleIndex& index, TimeValue time) {
  auto covering = index.sampleAtDecodeTime(time);
  if (!covering) return std::nullopt;
  ReadStart start;
  start.sample = *covering;
  const container::Track& track = *media.track->data;
  const container::SampleLocation location = index.location(start.sample);
  if (track.handlerType == kMediaTypeSound) start.geometry = media.soundGeometry(location.descriptionIndex);
  start.framesInPackets =
      start.geometry != nullptr && !start.geometry->onePacketPerSample &&
      !formats::sizeTableGivesBytes(*start.geometry, track.samples.constantSampleSize, media.soundSamplesAreFrames());
  if (start.framesInPackets) start.packetFrames = std::max<uint32_t>(start.geometry->framesPerPacket, 1);
  // Packets begin at the start of each chunk. Counted from the track's start instead, a chunk
  // whose frame count is not a whole number of packets (a damaged sample-to-chunk table) would
  // send a read back into the chunk before, and the next read would begin there again.
  start.sample -= location.indexInChunk % start.packetFrames;
  return start;
}

}  // namespace

std::span<const uint32_t> mediaLastPacketSizes(Media media) {
  if (operationRefusal(kSelMediaLastPacketSizes)) return {};
  if (media == nullptr)
    return failOperationAnswering(kSelMediaLastPacketSizes, err::invalidMedia, std::span<const uint32_t>{});
  return media->packetSizes;
}

TimeValue mediaReadStart(Media media, TimeValue time) {
  if (operationRefusal(kSelMediaReadStart)) return -1;
  if (media == nullptr) return failOperationAnswering(kSelMediaReadStart, err::invalidMedia, -1);
  const container::SampleIndex* index = media->sampleIndex();
  if (index == nullptr) return failOperationAnswering(kSelMediaReadStart, err::badFormat, -1);
  const auto start = findReadStart(*media, *index, time);
  if (!start) return failOperationAnswering(kSelMediaReadStart, err::noMoreData, -1);
  return std::max<int64_t>(index->timing(start->sample).decodeTime, 0);
}

OSErr mediaSoundGeometry(Media media, TimeValue time, formats::SoundPacketGeometry* geometry) {
  if (const OSErr e = operationRefusal(kSelMediaSoundGeometry)) return e;
  if (media == nullptr) return failOperation(kSelMediaSoundGeometry, err::invalidMedia);
  if (geometry == nullptr) return failOperation(kSelMediaSoundGeometry, err::paramErr);
  if (media->track->data->handlerType != kMediaTypeSound) return failOperation(kSelMediaSoundGeometry, err::badFormat);
  const container::SampleIndex* index = media->sampleIndex();
  if (index == nullptr) return failOperation(kSelMediaSoundGeometry, err::badFormat);
  const auto covering = index->sampleAtDecodeTime(time);
  if (!covering) return failOperation(kSelMediaSoundGeometry, err::noMoreData);
  const formats::SoundPacketGeometry* found = media->soundGeometry(index->location(*covering).descriptionIndex);
  if (found == nullptr) return failOperation(kSelMediaSoundGeometry, err::badFormat);
  *geometry = *found;
  return err::noErr;
}

const formats::SoundPacketGeometry* MediaObject::soundGeometry(uint32_t descriptionIndex) {
  soundIndex();
  if (descriptionIndex < 1 || descriptionIndex > geometries_.size() || !geometryKnown_[descriptionIndex - 1])
    return nullptr;
  return &geometries_[descriptionIndex - 1];
}

bool MediaObject::soundSamplesAreFrames() {
  soundIndex();
  return samplesAreFrames_;
}

// Sound whose size table does not give its bytes (one sample per PCM frame, a constant size of
// 1) is indexed with the bytes its descriptions' packet geometry gives.
const container::SampleIndex* MediaObject::soundIndex() {
  if (indexTried_) return index_ ? &*index_ : nullptr;
  const container::SampleTable& table = track->data->samples;
  samplesAreFrames_ =
      std::all_of(table.timeToSample.begin(), table.timeToSample.end(),
                  [](const container::TimeToSampleRun& run) { return run.sampleCount == 0 || run.sampleDelta == 1; });
  geometries_.resize(table.descriptions.size());
  geometryKnown_.assign(table.descriptions.size(), false);
  bool computed = false;
  for (size_t i = 0; i < table.descriptions.size(); ++i) {
    formats::SoundPacketGeometry& geometry = geometries_[i];
    if (formats::soundGeometryOfEntry(table.descriptions[i].bytes, geometry) != formats::Result::ok) continue;
    geometryKnown_[i] = true;
    // Packets of a codec of many frames per packet stored one per sample with sizes of their own
    // (QCELP at half rate in 17-byte packets where the codec's rule says 35): the table's sizes
    // are the packets.
    if (!samplesAreFrames_ && !geometry.onePacketPerSample && geometry.framesPerPacket > 1 &&
        table.constantSampleSize != geometry.bytesPerPacket) {
      geometry.onePacketPerSample = true;
      geometry.bytesPerPacket = 0;
    }
    if (!formats::sizeTableGivesBytes(geometry, table.constantSampleSize, samplesAreFrames_)) computed = true;
  }
  container::BytesForSamples bytes;
  if (computed) {
    bytes = [this, constant = table.constantSampleSize](uint32_t description, uint64_t samples) -> uint64_t {
      if (description < 1 || description > geometries_.size() || !geometryKnown_[description - 1])
        return samples * constant;
      const formats::SoundPacketGeometry& geometry = geometries_[description - 1];
      if (formats::sizeTableGivesBytes(geometry, constant, samplesAreFrames_)) return samples * constant;
      return formats::bytesForFrames(geometry, samples);
    };
  }
  indexTried_ = true;
  index_ = container::SampleIndex::build(table, std::move(bytes));
  return index_ ? &*index_ : nullptr;
}

OSErr readMediaSamples(Media media, Handle data, int32_t maxSize, int32_t* size, TimeValue time, TimeValue* sampleTime,
                       TimeValue* durationPerSample, Handle description, int32_t* descriptionIndex, int32_t maxSamples,
                       int32_t* count, int16_t* sampleFlags) {
  if (size) *size = 0;
  if (count) *count = 0;
  if (const OSErr e = operationRefusal(kSelReadMediaSamples)) return e;
  if (media == nullptr || data == nullptr || maxSize < 0 || maxSamples < 0)
    return failOperation(kSelReadMediaSamples, err::paramErr);
  const container::SampleIndex* index = media->sampleIndex();
  if (index == nullptr) return failOperation(kSelReadMediaSamples, err::badFormat);
  const auto start = findReadStart(*media, *index, time);
  if (!start) return failOperation(kSelReadMediaSamples, err::noMoreData);
  const formats::SoundPacketGeometry* geometry = start->geometry;
  const bool framesInPackets = start->framesInPackets;
  const uint32_t packetFrames = start->packetFrames;
  const uint32_t* first = &start->sample;

  // Whole packets within the byte limit, and within what a locked handle holds.
  uint64_t byteLimit = uint64_t(maxSize);
  if (handleBlock(data)->lockCount > 0) byteLimit = std::min<uint64_t>(byteLimit, uint64_t(handleSize(data)));
  uint32_t sampleLimit = uint32_t(maxSamples);
  if (framesInPackets && geometry->bytesPerPacket > 0) {
    const uint64_t packets = byteLimit / geometry->bytesPerPacket;
    const uint64_t frames = std::max<uint64_t>(packets, 1) * packetFrames;
    sampleLimit = sampleLimit == 0 ? uint32_t(std::min<uint64_t>(frames, UINT32_MAX))
                                   : std::min<uint32_t>(sampleLimit, uint32_t(std::min<uint64_t>(frames, UINT32_MAX)));
  }
  container::SampleRun run = index->contiguousRun(*first, sampleLimit, byteLimit);
  if (run.sampleCount == 0) return failOperation(kSelReadMediaSamples, err::noMoreData);
  const container::SampleTiming timing = index->timing(run.firstSample);
  // Packets of one run are handed out with one duration each: stop where the duration changes
  // (a short last packet). Samples that are PCM frames all last one unit.
  if (geometry == nullptr || geometry->onePacketPerSample) {
    for (uint32_t i = 1; i < run.sampleCount; ++i) {
      if (index->timing(run.firstSample + i).duration != timing.duration) {
        run = index->contiguousRun(run.firstSample, i, byteLimit);
        break;
      }
    }
  }
  // A file cut short (a download that stopped) keeps its movie atom but not all of its media data:
  // the samples whose bytes are not all in the file are the end of the media, as if the movie
  // ended there; a read failure inside the file stays an error.
  const uint64_t fileSize = media->track->movie->file->size();
  if (run.fileOffset >= fileSize) return failOperation(kSelReadMediaSamples, err::noMoreData);
  if (run.byteCount > fileSize - run.fileOffset) {
    // The run always takes its first sample, whatever the limit: check that one fits as well.
    run = index->contiguousRun(run.firstSample, run.sampleCount, fileSize - run.fileOffset);
    if (run.sampleCount == 0 || run.byteCount > fileSize - run.fileOffset)
      return failOperation(kSelReadMediaSamples, err::noMoreData);
  }
  if (run.byteCount > byteLimit || run.byteCount > uint64_t(std::numeric_limits<int32_t>::max()))
    return failOperation(kSelReadMediaSamples, err::memFull);

  if (handleBlock(data)->lockCount == 0) {
    if (const OSErr e = setHandleSize(data, int32_t(run.byteCount))) return failOperation(kSelReadMediaSamples, e);
  }
  if (!media->track->movie->file->read(run.fileOffset, std::span<uint8_t>(*data, size_t(run.byteCount))))
    return failOperation(kSelReadMediaSamples, err::ioErr);

  media->packetSizes.clear();
  if (geometry != nullptr && geometry->onePacketPerSample) {
    for (uint32_t i = 0; i < run.sampleCount; ++i)
      media->packetSizes.push_back(index->location(run.firstSample + i).size);
  }
  if (description != nullptr) {
    if (const OSErr e = handOutDescription(*media->track->data, run.descriptionIndex, description))
      return failOperation(kSelReadMediaSamples, e);
  }
  if (size) *size = int32_t(run.byteCount);
  if (sampleTime) *sampleTime = std::max<int64_t>(timing.decodeTime, 0);
  if (durationPerSample) *durationPerSample = std::max<int64_t>(timing.duration, 0);
  if (descriptionIndex) *descriptionIndex = int32_t(run.descriptionIndex);
  if (count) *count = int32_t(run.sampleCount);
  if (sampleFlags) *sampleFlags = index->isSync(run.firstSample) ? 0 : 1;
  return err::noErr;
}

}  // namespace orva::platform
