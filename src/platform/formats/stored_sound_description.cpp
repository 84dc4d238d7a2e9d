/*
 * Writes a sound description in the host layout back as the big-endian entry of a sample
 * description table. The input is checked in stages, each making the next read possible: the
 * version 0 fields, the stated size, the version, then that version's fields. After that the
 * fields go to an AtomWriter strictly in file order, because their offsets follow from what was
 * written before them.
 */
#include "platform/formats/stored_sound_description.h"

#include "platform/container/atom_writer.h"
#include "platform/formats/sound_descriptions.h"

namespace orva::platform::formats {
namespace {

namespace layout = sound_layout;

// A field of the host layout.
template <typename T>
T hostField(std::span<const uint8_t> host, size_t offset) {
  return layout::readHost<T>(host.data() + offset);
}

}  // namespace

Result makeStoredSoundDescription(std::span<const uint8_t> host, std::vector<uint8_t>& stored) {
  stored.clear();
  if (host.size() < layout::kVersion0Size) return Result::badFormat;
  const int32_t size = hostField<int32_t>(host, layout::kSize);
  // The lower bound is tested on the signed value, so a negative size is refused before the cast
  // to size_t could make it huge.
  if (size < int32_t(layout::kVersion0Size) || size_t(size) > host.size()) return Result::badFormat;
  // Bytes beyond the stated size are dropped here; otherwise they would be copied as extension
  // atoms.
  host = host.first(size_t(size));
  const int16_t version = hostField<int16_t>(host, layout::kVersion);
  if (version != 0 && version != 1) return Result::badFormat;
  const size_t fixedSize = version == 0 ? layout::kVersion0Size : layout::kVersion1Size;
  if (host.size() < fixedSize) return Result::badFormat;

  // The entry is an atom whose type is its format.
  container::AtomWriter out;
  out.begin(hostField<FourCC>(host, layout::kFormat));
  // With the 8-byte atom header these reserved bytes bring the data reference index to offset 14.
  out.zeros(6);
  // Every description of ours refers to the movie's own file, the first data reference.
  const uint16_t dataReference = hostField<uint16_t>(host, layout::kDataReferenceIndex);
  out.u16(dataReference != 0 ? dataReference : 1);
  out.s16(version);
  out.u16(hostField<uint16_t>(host, layout::kRevision));
  out.u32(hostField<uint32_t>(host, layout::kVendor));
  out.s16(hostField<int16_t>(host, layout::kChannels));
  out.s16(hostField<int16_t>(host, layout::kSampleSize));
  out.s16(hostField<int16_t>(host, layout::kCompressionId));
  out.u16(hostField<uint16_t>(host, layout::kPacketSize));
  out.u32(hostField<UnsignedFixed>(host, layout::kSampleRate));
  if (version == 1) {
    out.u32(hostField<uint32_t>(host, layout::kSamplesPerPacket));
    out.u32(hostField<uint32_t>(host, layout::kBytesPerPacket));
    out.u32(hostField<uint32_t>(host, layout::kBytesPerFrame));
    out.u32(hostField<uint32_t>(host, layout::kBytesPerSample));
  }
  // The extension atoms are big-endian in both layouts.
  out.bytes(host.subspan(fixedSize));
  out.end();
  if (out.take(stored) != container::Result::ok) return Result::badFormat;
  return Result::ok;
}

}  // namespace orva::platform::formats
