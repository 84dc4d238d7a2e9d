/*
 * Converts a sound description from host byte order into the big-endian entry of a sample
 * description table. Size and version are checked before anything is appended, so a refused
 * description leaves the output empty. The fields are then read singly at their layout offsets and
 * appended in stored order, with the extension atoms behind them.
 */
#include "platform/movie/stored_sound_description.h"

#include <cstring>

#include "platform/movie/sound_descriptions.h"

namespace orva::platform {
namespace {

namespace layout = sound_layout;

// Copies the bytes out because the field may not be aligned for T. Nothing is checked here: offset
// + sizeof(T) must lie within the span.
template <typename T>
T hostField(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void appendBig(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

}  // namespace

OSErr makeStoredSoundDescription(std::span<const uint8_t> host, std::vector<uint8_t>& out) {
  out.clear();
  if (host.size() < layout::kVersion0Size) return err::badFormat;
  const int32_t size = hostField<int32_t>(host, layout::kSize);
  // The first test also rejects negative sizes, so the cast to size_t only sees positive ones.
  if (size < int32_t(layout::kVersion0Size) || size_t(size) > host.size()) return err::badFormat;
  // Bytes beyond the stated size are dropped here, or they would be copied as extension atoms.
  host = host.first(size_t(size));
  const int16_t version = hostField<int16_t>(host, layout::kVersion);
  if (version != 0 && version != 1) return err::badFormat;
  const size_t fixedSize = version == 0 ? layout::kVersion0Size : layout::kVersion1Size;
  if (host.size() < fixedSize) return err::badFormat;

  out.reserve(host.size());
  // The fields below add up to 36 bytes, or 52 with the four of version 1.
  appendBig(out, uint32_t(host.size()), 4);
  appendBig(out, hostField<FourCC>(host, layout::kFormat), 4);
  appendBig(out, 0, 6);
  // Every description of ours refers to the movie's own file, the first data reference.
  const uint16_t dataReference = hostField<uint16_t>(host, layout::kDataReferenceIndex);
  appendBig(out, dataReference != 0 ? dataReference : 1, 2);
  appendBig(out, uint16_t(version), 2);
  appendBig(out, hostField<uint16_t>(host, layout::kRevision), 2);
  appendBig(out, hostField<uint32_t>(host, layout::kVendor), 4);
  appendBig(out, uint16_t(hostField<int16_t>(host, layout::kChannels)), 2);
  appendBig(out, uint16_t(hostField<int16_t>(host, layout::kSampleSize)), 2);
  appendBig(out, uint16_t(hostField<int16_t>(host, layout::kCompressionId)), 2);
  appendBig(out, hostField<uint16_t>(host, layout::kPacketSize), 2);
  appendBig(out, hostField<UnsignedFixed>(host, layout::kSampleRate), 4);
  if (version == 1) {
    appendBig(out, hostField<uint32_t>(host, layout::kSamplesPerPacket), 4);
    appendBig(out, hostField<uint32_t>(host, layout::kBytesPerPacket), 4);
    appendBig(out, hostField<uint32_t>(host, layout::kBytesPerFrame), 4);
    appendBig(out, hostField<uint32_t>(host, layout::kBytesPerSample), 4);
  }
  // The extension atoms are big-endian in both layouts.
  out.insert(out.end(), host.begin() + std::ptrdiff_t(fixedSize), host.end());
  return err::noErr;
}

}  // namespace orva::platform
