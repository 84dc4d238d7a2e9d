/*
 * Builds test input for the movie writer and takes the written result apart again. The writing
 * half appends video samples and sound packets in turn, feeds each returned file offset to a
 * sample table builder, and turns the finished tables into two tracks of a movie model. The
 * reading half walks atoms into a flat list of paths and payloads, from which tests pick payloads
 * and decode big-endian fields. Payloads are views, so the bytes walked must outlive the list.
 * Failed checks are reported through GoogleTest without stopping the calling test.
 */
#include "written_movie.h"

#include <gtest/gtest.h>

#include <fstream>

#include "atom_builder.h"
#include "platform/container/atom_walker.h"
#include "platform/container/sample_table_builder.h"

namespace orva::test {

using namespace platform::container;

namespace {

// The bytes are the whole entry, its 8-byte size and type header included. The data reference
// index here repeats the one each entry writes into its own bytes, so the two have to agree.
SampleDescription descriptionOf(FourCC format, const AtomBuilder& entry) {
  SampleDescription description;
  description.format = format;
  description.dataReferenceIndex = 1;
  description.bytes = entry.build();
  return description;
}

// Takes the most significant byte first, so 0x6D6F6F76 becomes "moov".
std::string typeName(FourCC type) { return {char(type >> 24), char(type >> 16), char(type >> 8), char(type)}; }

// Only atoms whose payload is a plain run of child atoms belong here. One such as stsd has
// version, flags and a count before its entries, so walking its payload directly would misread
// those fields as an atom header.
bool isContainer(FourCC type) {
  switch (type) {
    case fourCC("moov"):
    case fourCC("trak"):
    case fourCC("edts"):
    case fourCC("mdia"):
    case fourCC("minf"):
    case fourCC("dinf"):
    case fourCC("stbl"):
    case fourCC("gmhd"): return true;
    default: return false;
  }
}

// Depth first, with a parent recorded before its children, so repeated paths come out in track
// order. A nested walk that fails reports itself, and the siblings after it are still visited.
void collect(std::span<const uint8_t> bytes, const std::string& parent, std::vector<FoundAtom>& found) {
  const Result walk = forEachChildAtom(bytes, [&](const Atom& atom) {
    const std::string path = parent.empty() ? typeName(atom.type) : parent + "/" + typeName(atom.type);
    found.push_back({path, atom.payload});
    if (isContainer(atom.type)) collect(atom.payload, path, found);
    return Result::ok;
  });
  EXPECT_EQ(walk, Result::ok) << "atoms under " << (parent.empty() ? "the top" : parent);
}

}  // namespace

SampleDescription mpeg4VideoDescription(uint16_t width, uint16_t height) {
  AtomBuilder b;
  b.begin("mp4v")
      .zeros(6)         // reserved
      .u16(1)           // data reference index
      .u16(0)           // version
      .u16(0)           // revision level
      .u32(0)           // vendor
      .u32(0)           // temporal quality
      .u32(0x200)       // spatial quality: normal
      .u16(width)       // width
      .u16(height)      // height
      .u32(0x00480000)  // horizontal resolution, 72 dpi
      .u32(0x00480000)  // vertical resolution, 72 dpi
      .u32(0)           // data size
      .u16(1)           // frame count
      .zeros(32)        // compressor name, an empty Pascal string
      .u16(24)          // depth
      .u16(0xFFFF)      // colour table id: none
      .end();
  return descriptionOf(fourCC("mp4v"), b);
}

// The rate must be below 65536 to fit the 16.16 field: 48000 becomes 0xBB800000. Bytes per packet
// stays 34 for any channel count, while bytes per frame grows with it, to 68 for stereo.
SampleDescription ima4SoundDescription(uint16_t channels, uint32_t sampleRate) {
  AtomBuilder b;
  b.begin("ima4")
      .zeros(6)                      // reserved
      .u16(1)                        // data reference index
      .u16(1)                        // version 1
      .u16(0)                        // revision level
      .u32(0)                        // vendor
      .u16(channels)                 // channels
      .u16(16)                       // sample size
      .u16(0)                        // compression id
      .u16(0)                        // packet size
      .u32(sampleRate << 16)         // sample rate, 16.16
      .u32(64)                       // samples per packet
      .u32(34)                       // bytes per packet (per channel)
      .u32(34 * uint32_t(channels))  // bytes per frame
      .u32(2)                        // bytes per sample
      .end();
  return descriptionOf(fourCC("ima4"), b);
}

bool writeSyntheticMedia(MovieFileWriter& writer, SyntheticMovie& written, uint64_t gapBeforeSecondHalf,
                         Result* skipResult) {
  SampleTableBuilder video;
  SampleTableBuilder sound;
  uint32_t index = 0;
  if (video.addDescription(mpeg4VideoDescription(160, 120), index) != Result::ok ||
      sound.addDescription(ima4SoundDescription(1, kSoundRate), index) != Result::ok) {
    ADD_FAILURE() << "descriptions refused";
    return false;
  }
  std::vector<uint8_t> packets(kPacketsPerVideoSample * kPacketBytes);
  // The multiplier makes the 25 packets start with different bytes (0, 238, 220 and so on), so
  // data taken from the wrong packet of a run can be told apart.
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = uint8_t(i * 7);
  for (uint32_t i = 0; i < kVideoSamples; ++i) {
    // With ten samples this is index 6, a sync sample: samples 0 to 5 and their sound lie before
    // the gap, 6 to 9 after it.
    if (i == kVideoSamples / 2 + 1 && gapBeforeSecondHalf != 0) {
      uint64_t gapOffset = 0;
      const Result result = writer.skipMediaData(gapBeforeSecondHalf, gapOffset);
      // Handed out before the early return, which records no test failure, so a caller can expect
      // a refused skip and check its result.
      if (skipResult) *skipResult = result;
      if (result != Result::ok) return false;
    }
    const std::vector<uint8_t> sample(videoSampleSize(i), uint8_t(i));
    uint64_t offset = 0;
    // The append has to come first, because it sets the offset that the table entry then records.
    if (writer.appendMediaData(sample, offset) != Result::ok ||
        video.add(offset, uint32_t(sample.size()), kVideoDelta, 1, videoSampleIsSync(i)) != Result::ok) {
      ADD_FAILURE() << "video sample " << i << " not written";
      return false;
    }
    written.videoOffsets.push_back(offset);
    if (writer.appendMediaData(packets, offset) != Result::ok ||
        sound.add(offset, kPacketBytes, kPacketFrames, 1, true, kPacketsPerVideoSample) != Result::ok) {
      ADD_FAILURE() << "sound after video sample " << i << " not written";
      return false;
    }
    // One append holds all 25 packets, so their offsets are derived from its start: the third lies
    // at offset + 68.
    for (uint32_t k = 0; k < kPacketsPerVideoSample; ++k) written.soundOffsets.push_back(offset + k * kPacketBytes);
  }

  Movie& movie = written.movie;
  movie.timeScale = kVideoTimeScale;
  Track videoTrack;
  videoTrack.trackId = 1;
  videoTrack.enabled = true;
  // Track dimensions are 16.16 fixed point, unlike the whole pixels in the sample description.
  videoTrack.width = 160 << 16;
  videoTrack.height = 120 << 16;
  videoTrack.handlerType = fourCC("vide");
  videoTrack.mediaTimeScale = kVideoTimeScale;
  videoTrack.mediaDuration = video.mediaDuration();
  // Media and movie time scales are equal for video, so the edit is the media duration.
  videoTrack.edits = {Edit{int64_t(video.mediaDuration()), 0, 0x00010000}};
  videoTrack.samples = video.table();
  Track soundTrack;
  soundTrack.trackId = 2;
  soundTrack.enabled = true;
  soundTrack.volume = 0x0100;
  soundTrack.handlerType = fourCC("soun");
  soundTrack.mediaTimeScale = kSoundRate;
  soundTrack.mediaDuration = sound.mediaDuration();
  // Edit lengths count in the movie time scale, so sound frames are converted: 16000 frames give
  // 16000 * 60000 / 48000 = 20000 units. Multiplying first matters, as 60000 / 48000 alone would
  // truncate to 1.
  soundTrack.edits = {Edit{int64_t(sound.mediaDuration() * kVideoTimeScale / kSoundRate), 0, 0x00010000}};
  soundTrack.samples = sound.table();
  movie.duration = std::max(videoTrack.edits[0].segmentDuration, soundTrack.edits[0].segmentDuration);
  movie.tracks = {videoTrack, soundTrack};
  return true;
}

std::vector<FoundAtom> atomsOf(std::span<const uint8_t> bytes) {
  std::vector<FoundAtom> found;
  collect(bytes, "", found);
  return found;
}

// Matches the full path only, so "moov/trak" does not bring in the atoms below it. The result is
// empty when nothing matches.
std::vector<std::span<const uint8_t>> payloadsAt(const std::vector<FoundAtom>& atoms, const std::string& path) {
  std::vector<std::span<const uint8_t>> payloads;
  for (const FoundAtom& atom : atoms) {
    if (atom.path == path) payloads.push_back(atom.payload);
  }
  return payloads;
}

// Reads headers only and seeks over payloads, so a large skipped gap costs no reading or memory.
std::vector<std::pair<std::string, uint64_t>> topLevelAtoms(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto fileSize = uint64_t(in.tellg());
  std::vector<std::pair<std::string, uint64_t>> atoms;
  uint64_t offset = 0;
  while (offset < fileSize) {
    uint8_t head[16] = {};
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(head), std::streamsize(std::min<uint64_t>(16, fileSize - offset)));
    AtomHeader header;
    // The span is cut to what the file still holds, so the zero padding in head is not taken for
    // file content.
    if (!decodeAtomHeader(std::span(head, size_t(std::min<uint64_t>(16, fileSize - offset))), fileSize - offset,
                          AtomPlace::topLevel, header)) {
      // The remaining bytes become one last entry, since without a valid size there is no next
      // atom to seek to.
      atoms.emplace_back("(not an atom)", fileSize - offset);
      break;
    }
    atoms.emplace_back(typeName(header.type), header.size);
    offset += header.size;
  }
  return atoms;
}

// Width is in bytes, up to 8: the bytes 00 00 02 58 read with width 4 give 600. A field that runs
// past the payload fails the test and yields 0.
uint64_t fieldAt(std::span<const uint8_t> payload, size_t offset, int width) {
  if (offset + size_t(width) > payload.size()) {
    ADD_FAILURE() << "a field at " << offset << " past a payload of " << payload.size() << " bytes";
    return 0;
  }
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | payload[offset + size_t(i)];
  return value;
}

}  // namespace orva::test
