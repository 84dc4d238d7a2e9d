#include "crafted_movie.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace orva::test {
namespace {

using platform::FourCC;
using platform::container::SampleTable;

constexpr uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

bool omits(const CraftedTrack& track, const char (&type)[5]) {
  return std::find(track.omitted.begin(), track.omitted.end(), platform::fourCC(type)) != track.omitted.end();
}

// A 32-bit field in version 0, a 64-bit one in version 1.
void versioned(AtomBuilder& b, uint8_t version, uint64_t value) {
  if (version == 1) {
    b.u64(value);
  } else {
    b.u32(uint32_t(value));
  }
}

void appendMovieHeader(AtomBuilder& b, const CraftedMovie& movie) {
  b.begin("mvhd").fullHeader(movie.headerVersion, 0);
  versioned(b, movie.headerVersion, 0);                  // creation time
  versioned(b, movie.headerVersion, 0);                  // modification time
  b.u32(movie.timeScale);                                // time scale
  versioned(b, movie.headerVersion, movie.duration);     // duration
  b.u32(0x00010000)                                      // preferred rate 1.0
      .u16(0x0100)                                       // preferred volume 1.0
      .zeros(10);                                        // reserved
  for (uint32_t element : kUnityMatrix) b.u32(element);  // matrix
  b.zeros(6 * 4)                                         // preview, poster, selection and current times
      .u32(uint32_t(movie.tracks.size() + 1))            // next track id
      .end();
}

void appendTrackHeader(AtomBuilder& b, const CraftedTrack& track) {
  const uint8_t version = track.trackHeaderVersion;
  b.begin("tkhd").fullHeader(version, track.trackFlags);
  versioned(b, version, 0);  // creation time
  versioned(b, version, 0);  // modification time
  b.u32(track.trackId)       // track id
      .u32(0);               // reserved
  versioned(b, version, 0);  // duration in movie time (the reader takes it from the edits)
  b.zeros(8)                 // reserved
      .u16(0)                // layer
      .u16(0)                // alternate group
      .u16(track.handlerType == platform::fourCC("soun") ? 0x0100 : 0)  // volume
      .u16(0);                                                          // reserved
  for (uint32_t element : kUnityMatrix) b.u32(element);                 // matrix
  b.s32(track.width)                                                    // width, 16.16
      .s32(track.height)                                                // height, 16.16
      .end();
}

void appendEdits(AtomBuilder& b, const CraftedTrack& track) {
  const uint8_t version = track.editListVersion;
  b.begin("edts").begin("elst").fullHeader(version, 0).u32(uint32_t(track.edits.size()));  // entry count
  for (const auto& edit : track.edits) {
    versioned(b, version, uint64_t(edit.segmentDuration));  // segment duration, movie time
    versioned(b, version, uint64_t(edit.mediaTime));        // media time (-1: empty edit)
    b.s32(edit.mediaRate);                                  // media rate, 16.16
  }
  b.end().end();
}

void appendDescriptions(AtomBuilder& b, const SampleTable& samples) {
  b.begin("stsd").fullHeader(0, 0).u32(uint32_t(samples.descriptions.size()));  // entry count
  for (const auto& description : samples.descriptions) {
    if (!description.bytes.empty()) {
      b.bytes(description.bytes);
      continue;
    }
    b.u32(16)                                  // entry size
        .u32(description.format)               // data format
        .zeros(6)                              // reserved
        .u16(description.dataReferenceIndex);  // data reference index
  }
  b.end();
}

void appendSampleSizes(AtomBuilder& b, const CraftedTrack& track) {
  const SampleTable& samples = track.samples;
  if (track.compactSizeBits == 0) {
    b.begin("stsz")
        .fullHeader(0, 0)
        .u32(samples.constantSampleSize)  // sample size (0: a table follows)
        .u32(samples.sampleCount);        // sample count
    for (uint32_t size : samples.sampleSizes) b.u32(size);
    b.end();
    return;
  }
  b.begin("stz2")
      .fullHeader(0, 0)
      .u24(0)                     // reserved
      .u8(track.compactSizeBits)  // field size in bits
      .u32(samples.sampleCount);  // sample count
  const auto& sizes = samples.sampleSizes;
  for (size_t i = 0; i < sizes.size(); ++i) {
    switch (track.compactSizeBits) {
      case 4:  // two sizes per byte, the first in the high nibble
        if (i % 2 == 0) b.u8(uint8_t((sizes[i] << 4) | (i + 1 < sizes.size() ? sizes[i + 1] & 0x0F : 0)));
        break;
      case 8: b.u8(uint8_t(sizes[i])); break;
      default: b.u16(uint16_t(sizes[i])); break;
    }
  }
  b.end();
}

void appendSampleTable(AtomBuilder& b, const CraftedTrack& track) {
  const SampleTable& samples = track.samples;
  b.begin("stbl");
  if (!omits(track, "stsd")) appendDescriptions(b, samples);
  if (!omits(track, "stts")) {
    b.begin("stts").fullHeader(0, 0).u32(uint32_t(samples.timeToSample.size()));               // entry count
    for (const auto& run : samples.timeToSample) b.u32(run.sampleCount).u32(run.sampleDelta);  // count, delta
    b.end();
  }
  if (!samples.compositionOffsets.empty() && !omits(track, "ctts")) {
    b.begin("ctts").fullHeader(0, 0).u32(uint32_t(samples.compositionOffsets.size()));          // entry count
    for (const auto& run : samples.compositionOffsets) b.u32(run.sampleCount).s32(run.offset);  // count, offset
    b.end();
  }
  if (!omits(track, "stsc")) {
    b.begin("stsc").fullHeader(0, 0).u32(uint32_t(samples.sampleToChunk.size()));  // entry count
    for (const auto& run : samples.sampleToChunk) {
      b.u32(run.firstChunk)            // first chunk, 1-based
          .u32(run.samplesPerChunk)    // samples per chunk
          .u32(run.descriptionIndex);  // sample description index, 1-based
    }
    b.end();
  }
  if (!omits(track, "stsz") && !omits(track, "stz2")) appendSampleSizes(b, track);
  if (!omits(track, "stco") && !omits(track, "co64")) {
    b.begin(track.wideChunkOffsets ? "co64" : "stco")
        .fullHeader(0, 0)
        .u32(uint32_t(samples.chunkOffsets.size()));  // entry count
    for (uint64_t offset : samples.chunkOffsets) {
      if (track.wideChunkOffsets) {
        b.u64(offset);
      } else {
        b.u32(uint32_t(offset));
      }
    }
    b.end();
  }
  if (samples.hasSyncTable && !omits(track, "stss")) {
    b.begin("stss").fullHeader(0, 0).u32(uint32_t(samples.syncSamples.size()));  // entry count
    for (uint32_t sample : samples.syncSamples) b.u32(sample);                   // sample number, 1-based
    b.end();
  }
  b.bytes(track.extraSampleTableAtoms);
  b.end();
}

void appendMedia(AtomBuilder& b, const CraftedTrack& track) {
  const uint8_t version = track.mediaHeaderVersion;
  b.begin("mdia");
  if (!omits(track, "mdhd")) {
    b.begin("mdhd").fullHeader(version, 0);
    versioned(b, version, 0);                    // creation time
    versioned(b, version, 0);                    // modification time
    b.u32(track.mediaTimeScale);                 // time scale
    versioned(b, version, track.mediaDuration);  // duration
    b.u16(0)                                     // language
        .u16(0)                                  // quality
        .end();
  }
  if (!omits(track, "hdlr")) {
    b.begin("hdlr")
        .fullHeader(0, 0)
        .fourCC("mhlr")          // component type: media handler
        .u32(track.handlerType)  // component subtype: the handler type
        .u32(0)                  // component manufacturer
        .u32(0)                  // component flags
        .u32(0)                  // component flags mask
        .u8(0)                   // component name, an empty Pascal string
        .end();
  }
  if (!omits(track, "minf")) {
    b.begin("minf");
    if (!omits(track, "stbl")) appendSampleTable(b, track);
    b.end();
  }
  b.end();
}

}  // namespace

void appendMovieAtom(AtomBuilder& b, const CraftedMovie& movie) {
  b.begin("moov");
  appendMovieHeader(b, movie);
  for (const CraftedTrack& track : movie.tracks) {
    b.begin("trak");
    if (!omits(track, "tkhd")) appendTrackHeader(b, track);
    if (!track.edits.empty() && !omits(track, "edts")) appendEdits(b, track);
    if (!omits(track, "mdia")) appendMedia(b, track);
    b.bytes(track.extraTrackAtoms);
    b.end();
  }
  b.bytes(movie.extraAtoms);
  b.end();
}

std::vector<uint8_t> movieAtom(const CraftedMovie& movie) {
  AtomBuilder b;
  appendMovieAtom(b, movie);
  return b.build();
}

std::vector<uint8_t> movieFile(std::span<const uint8_t> movieAtomBytes, std::span<const uint8_t> mediaData) {
  AtomBuilder b;
  b.begin("ftyp")
      .fourCC("qt  ")  // major brand
      .u32(0)          // minor version
      .fourCC("qt  ")  // compatible brand
      .end();
  b.atom("mdat", mediaData);
  b.bytes(movieAtomBytes);
  return b.build();
}

std::vector<uint8_t> compressedMovieAtom(const char (&method)[5], uint32_t statedSize,
                                         std::span<const uint8_t> compressed) {
  AtomBuilder b;
  b.begin("moov").begin("cmov");
  b.begin("dcom").fourCC(method).end();  // compression method
  b.begin("cmvd")
      .u32(statedSize)    // uncompressed size
      .bytes(compressed)  // compressed movie atom
      .end();
  b.end().end();
  return b.build();
}

std::vector<uint8_t> zlibCompress(std::span<const uint8_t> bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib compress2 failed");
  }
  out.resize(size);
  return out;
}

}  // namespace orva::test
