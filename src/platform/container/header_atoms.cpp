#include "platform/container/header_atoms.h"

#include <limits>

#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

constexpr uint32_t kTrackEnabledFlag = 0x000001;

// Reads the version and flags of a full atom. Only versions 0 (32-bit times) and 1 (64-bit
// times) exist; anything else is a file we cannot interpret.
bool readVersionAndFlags(ByteReader& reader, uint8_t& version, uint32_t& flags) {
  version = reader.u8();
  flags = reader.u24();
  return reader.ok() && version <= 1;
}

// A 32-bit field in version 0, a 64-bit one in version 1.
uint64_t versionedUnsigned(ByteReader& reader, uint8_t version) { return version == 1 ? reader.u64() : reader.u32(); }

// The version and flags, then the creation and modification times, that several headers begin with.
bool readHeaderStart(ByteReader& reader, uint8_t& version, uint32_t& flags, uint64_t* creationTime = nullptr,
                     uint64_t* modificationTime = nullptr) {
  if (!readVersionAndFlags(reader, version, flags)) return false;
  const uint64_t created = versionedUnsigned(reader, version);
  const uint64_t modified = versionedUnsigned(reader, version);
  if (creationTime) *creationTime = created;
  if (modificationTime) *modificationTime = modified;
  return true;
}

Result resultOf(const ByteReader& reader) { return reader.ok() ? Result::ok : Result::malformed; }

// 'mvhd' and 'mdhd' begin alike: version and flags, creation and modification times, the time
// scale and the duration.
Result parseTimeScaleAndDuration(std::span<const uint8_t> payload, uint32_t& timeScale, uint64_t& duration) {
  ByteReader reader(payload);
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!readHeaderStart(reader, version, flags)) return Result::malformed;
  timeScale = reader.u32();
  duration = versionedUnsigned(reader, version);
  return resultOf(reader);
}

}  // namespace

Result parseMovieHeader(std::span<const uint8_t> payload, Movie& movie) {
  ByteReader reader(payload);
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!readHeaderStart(reader, version, flags, &movie.creationTime, &movie.modificationTime)) return Result::malformed;
  movie.timeScale = reader.u32();
  movie.duration = versionedUnsigned(reader, version);
  return resultOf(reader);
}

Result parseTrackHeader(std::span<const uint8_t> payload, Track& track) {
  ByteReader reader(payload);
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!readHeaderStart(reader, version, flags)) return Result::malformed;
  track.trackId = reader.u32();
  reader.skip(4);                      // reserved
  versionedUnsigned(reader, version);  // duration, in movie time: the edits say it again
  reader.skip(8);                      // reserved
  reader.skip(2 + 2);                  // layer, alternate group
  track.volume = int16_t(reader.u16());
  reader.skip(2);  // reserved
  for (int32_t& element : track.matrix) element = reader.s32();
  track.width = Fixed(reader.u32());
  track.height = Fixed(reader.u32());
  track.enabled = (flags & kTrackEnabledFlag) != 0;
  return resultOf(reader);
}

Result parseEditList(std::span<const uint8_t> payload, std::vector<Edit>& edits) {
  ByteReader reader(payload);
  uint8_t version = 0;
  uint32_t flags = 0;
  if (!readVersionAndFlags(reader, version, flags)) return Result::malformed;
  const uint32_t count = reader.u32();
  const uint64_t entrySize = version == 1 ? 8 + 8 + 4 : 4 + 4 + 4;
  if (!reader.ok() || !reader.fits(count, entrySize)) return Result::malformed;
  std::vector<Edit> parsed;
  parsed.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Edit edit;
    const uint64_t duration = versionedUnsigned(reader, version);
    if (duration > uint64_t(std::numeric_limits<int64_t>::max())) return Result::malformed;
    edit.segmentDuration = int64_t(duration);
    // Signed in both versions: -1 is an empty edit, whether written as 32 or 64 bits.
    edit.mediaTime = version == 1 ? reader.s64() : int64_t(reader.s32());
    edit.mediaRate = reader.s32();
    parsed.push_back(edit);
  }
  if (!reader.ok()) return Result::malformed;
  edits = std::move(parsed);
  return Result::ok;
}

Result parseMediaHeader(std::span<const uint8_t> payload, Track& track) {
  return parseTimeScaleAndDuration(payload, track.mediaTimeScale, track.mediaDuration);
}

Result parseHandler(std::span<const uint8_t> payload, FourCC& handlerType) {
  ByteReader reader(payload);
  reader.skip(4);  // version and flags
  reader.skip(4);  // component type: 'mhlr' in QuickTime files, 0 in ISO ones
  handlerType = reader.fourCC();
  // The component name that follows is never read: real files carry Pascal strings whose length
  // byte claims more than the atom holds, and nothing here needs the name.
  return resultOf(reader);
}

}  // namespace orva::platform::container
