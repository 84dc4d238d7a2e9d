/*
 * Parses sound sample descriptions, either big-endian as a movie file stores them or already in
 * the host layout, into a common DescriptionFields. Stored entries go through parseEntry and host
 * descriptions through parseHost, and both leave the extensions as a view into the caller's bytes,
 * so those bytes must outlive the fields. makeHostSoundDescription rewrites a stored entry of
 * version 0, 1 or 2 as a host description of version 0 or 1, which soundGeometry and
 * soundDescriptionExtension then read. Geometry is worked out by resolveGeometry from the parsed
 * fields, whichever layout they came from.
 */
#include "platform/formats/sound_descriptions.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/container/atom_walker.h"
#include "platform/container/atom_writer.h"
#include "platform/container/byte_reader.h"
#include "platform/formats/sound_formats.h"

namespace orva::platform::formats {
namespace {

using container::AtomStep;
using container::ByteReader;
using container::ChildAtoms;
using container::ListEnd;
using sound_layout::readHost;
using sound_layout::writeHost;
namespace layout = sound_layout;

// parseEntry refuses a version 2 entry whose field at offset 52 holds anything else.
constexpr uint32_t kVersion2Marker = 0x7F000000;
// 1.0 in 16.16.
constexpr UnsignedFixed kRateBeyondFixed = 0x00010000;
// An atom header in file byte order: size 8, type 0, no payload.
constexpr uint8_t kTerminator[8] = {0, 0, 0, 8, 0, 0, 0, 0};

// Fields of a description that only the host layout needs besides DescriptionFields.
struct EntryHeader {
  uint16_t dataReferenceIndex = 0;
  uint16_t revision = 0;
  uint32_t vendor = 0;
  uint16_t packetSize = 0;
  // 16.16 as stored, except that parseEntry replaces it for AMR. makeHostSoundDescription writes
  // it for versions 0 and 1 and computes its own from sampleRate for version 2.
  UnsignedFixed rate = 0;
};

// Returns 0 for a version without a known layout, so a caller must rule that out before using the
// size as an offset.
size_t fixedSizeOf(int16_t version) {
  switch (version) {
    case 0: return layout::kVersion0Size;
    case 1: return layout::kVersion1Size;
    case 2: return layout::kVersion2Size;
    default: return 0;
  }
}

// A raw entry as stored in the file (big-endian).
Result parseEntry(std::span<const uint8_t> entry, DescriptionFields& fields, EntryHeader& header) {
  // The minimum length is checked first so that the size field can be read at all.
  if (entry.size() < layout::kVersion0Size) return Result::badFormat;
  const uint32_t size = ByteReader(entry).u32();
  if (size < layout::kVersion0Size || size > entry.size()) return Result::badFormat;
  // Bytes past the declared size are cut off here, otherwise whatever follows the entry would be
  // taken for extension atoms.
  entry = entry.first(size);
  fields = {};
  // The fields stand at the offsets of the host layout (sound_descriptions.h), in file byte order.
  ByteReader reader(entry);
  reader.skip(layout::kFormat);
  fields.format = reader.fourCC();
  // The 4 subtracted is the format code that has just been read.
  reader.skip(layout::kDataReferenceIndex - layout::kFormat - 4);  // reserved
  header.dataReferenceIndex = reader.u16();
  fields.version = int16_t(reader.u16());
  const size_t fixedSize = fixedSizeOf(fields.version);
  // Besides refusing unknown versions, this guarantees that fixedSize lies within the entry, which
  // the subspan for the extensions relies on.
  if (fixedSize == 0 || entry.size() < fixedSize) return Result::badFormat;
  header.revision = reader.u16();
  header.vendor = reader.u32();
  const int16_t channels = int16_t(reader.u16());
  const int16_t sampleSize = int16_t(reader.u16());
  fields.compressionId = int16_t(reader.u16());
  header.packetSize = reader.u16();
  header.rate = reader.u32();
  if (fields.version == 2) {
    // Version 2: 36 struct size, 40 rate (float64), 48 channels, 52 marker, 56 bits per
    // channel, 60 format flags, 64 bytes per packet, 68 frames per packet.
    reader.skip(4);
    // The 64 bits are read as a big-endian integer and reinterpreted, not converted, as a double.
    // The channels, sampleSize and rate read above from the older fields are not used for version
    // 2.
    fields.sampleRate = std::bit_cast<double>(reader.u64());
    fields.channels = reader.u32();
    const uint32_t marker = reader.u32();
    fields.sampleSize = reader.u32();
    fields.lpcmFlags = reader.u32();
    fields.bytesPerFrame = reader.u32();
    fields.samplesPerPacket = reader.u32();
    if (marker != kVersion2Marker) return Result::badFormat;
    // bytesPerFrame holds the entry's bytes per packet here, so the quotient is one channel's
    // share: 6 bytes for 2 channels gives 3. With zero channels the division is skipped and
    // bytesPerPacket stays 0.
    if (fields.channels != 0) fields.bytesPerPacket = fields.bytesPerFrame / fields.channels;
    fields.bytesPerSample = fields.sampleSize / 8;
  } else {
    // The fields are signed 16-bit, so a stored count of 32768 or more shows up as negative and is
    // refused before the cast to unsigned could make it huge.
    if (channels < 0 || sampleSize < 0) return Result::badFormat;
    fields.channels = uint32_t(channels);
    fields.sampleSize = uint32_t(sampleSize);
    // 0xAC440000 / 65536 gives 44100 Hz.
    fields.sampleRate = header.rate / 65536.0;
    if (fields.version == 1) {
      fields.samplesPerPacket = reader.u32();
      fields.bytesPerPacket = reader.u32();
      fields.bytesPerFrame = reader.u32();
      fields.bytesPerSample = reader.u32();
    }
  }
  if (!reader.ok()) return Result::badFormat;
  // AMR is 8000 Hz (narrow band) or 16000 Hz (wide band) mono by definition (3GPP TS 26.244):
  // 3GPP writers fix the channel count at 2, and some phones put the media time scale (such as
  // 50) in the rate field.
  if (fields.format == fourCC("samr") || fields.format == fourCC("sawb")) {
    // Both rates are replaced because the host description takes header.rate for versions 0 and 1,
    // while geometry comes from fields.sampleRate. 16000 << 16 is 0x3E800000, which still fits 32
    // bits.
    const uint32_t amrRate = fields.format == fourCC("samr") ? 8000 : 16000;
    fields.channels = 1;
    fields.sampleRate = amrRate;
    header.rate = amrRate << 16;
  }
  fields.extensions = entry.subspan(fixedSize);
  return Result::ok;
}

// A description in the host layout.
Result parseHost(const uint8_t* data, size_t size, DescriptionFields& fields) {
  if (data == nullptr || size < layout::kVersion0Size) return Result::badFormat;
  const int32_t declared = readHost<int32_t>(data + layout::kSize);
  // The signed comparison comes first and rejects negative sizes, which makes the cast to size_t
  // in the second one sound.
  if (declared < int32_t(layout::kVersion0Size) || size_t(declared) > size) return Result::badFormat;
  size = size_t(declared);
  fields = {};
  fields.format = readHost<FourCC>(data + layout::kFormat);
  fields.version = readHost<int16_t>(data + layout::kVersion);
  // Version 2 has no place in the host layout: makeHostSoundDescription has already turned it into
  // version 1.
  if (fields.version != 0 && fields.version != 1) return Result::badFormat;
  const size_t fixedSize = fixedSizeOf(fields.version);
  if (size < fixedSize) return Result::badFormat;
  const int16_t channels = readHost<int16_t>(data + layout::kChannels);
  const int16_t sampleSize = readHost<int16_t>(data + layout::kSampleSize);
  if (channels < 0 || sampleSize < 0) return Result::badFormat;
  fields.channels = uint32_t(channels);
  fields.sampleSize = uint32_t(sampleSize);
  fields.compressionId = readHost<int16_t>(data + layout::kCompressionId);
  fields.sampleRate = readHost<UnsignedFixed>(data + layout::kSampleRate) / 65536.0;
  if (fields.version == 1) {
    fields.samplesPerPacket = readHost<uint32_t>(data + layout::kSamplesPerPacket);
    fields.bytesPerPacket = readHost<uint32_t>(data + layout::kBytesPerPacket);
    fields.bytesPerFrame = readHost<uint32_t>(data + layout::kBytesPerFrame);
    fields.bytesPerSample = readHost<uint32_t>(data + layout::kBytesPerSample);
  }
  fields.extensions = std::span<const uint8_t>(data + fixedSize, size - fixedSize);
  return Result::ok;
}

// The classic format that stores the samples of a version 2 "lpcm" entry, and whether its
// description needs an "enda" atom of 1 to say they are little-endian.
Result classicPcmFormat(const DescriptionFields& fields, FourCC& format, bool& needsLittleEndianAtom) {
  const uint32_t flags = fields.lpcmFlags;
  // Separate channel planes and samples aligned high in their container cannot be expressed by the
  // classic formats chosen below.
  if ((flags & (kLpcmNonInterleaved | kLpcmAlignedHigh)) != 0) return Result::badFormat;
  const bool floatingPoint = (flags & kLpcmFloat) != 0;
  const bool littleEndian = (flags & kLpcmBigEndian) == 0;
  const bool isSigned = (flags & kLpcmSignedInteger) != 0;
  // Cleared up front because the 8-bit and 16-bit cases return without touching it.
  needsLittleEndianAtom = false;
  if (floatingPoint) {
    if (fields.sampleSize != 32 && fields.sampleSize != 64) return Result::badFormat;
    format = fields.sampleSize == 32 ? fourCC("fl32") : fourCC("fl64");
    needsLittleEndianAtom = littleEndian;
    return Result::ok;
  }
  switch (fields.sampleSize) {
    // One byte has no byte order, so only the sign selects the format.
    case 8: format = isSigned ? fourCC("twos") : fourCC("raw "); return Result::ok;
    case 16:
      if (!isSigned) return Result::badFormat;
      // Each byte order has its own 16-bit code, so no "enda" atom is needed, unlike the 24-bit,
      // 32-bit and floating-point formats, whose codes are the same for both orders.
      format = littleEndian ? fourCC("sowt") : fourCC("twos");
      return Result::ok;
    case 24:
    case 32:
      if (!isSigned) return Result::badFormat;
      format = fields.sampleSize == 24 ? fourCC("in24") : fourCC("in32");
      needsLittleEndianAtom = littleEndian;
      return Result::ok;
    default: return Result::badFormat;
  }
}

// wave { frma format, enda 1, terminator }: how a description says its samples are little-endian.
void appendLittleEndianWave(std::vector<uint8_t>& out, FourCC format) {
  // The atom is built in a writer of its own and then appended, so out keeps the fixed fields and
  // extensions it already holds.
  container::AtomWriter wave;
  wave.begin(fourCC("wave"));
  wave.begin(fourCC("frma")).fourCC(format).end();
  wave.begin(fourCC("enda")).u16(1).end();
  wave.bytes(kTerminator);
  wave.end();
  std::vector<uint8_t> bytes;
  wave.take(bytes);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The children of a list of atoms up to and including a terminator; when there is none, the
// well-formed atoms followed by an 8-byte terminator.
void appendTerminated(std::vector<uint8_t>& out, std::span<const uint8_t> children) {
  // A reader that insists on a terminator, as soundDecoderSetup does for wholeWave formats,
  // depends on one being present in the result.
  ChildAtoms walk(children, ListEnd::terminator);
  container::Atom atom;
  for (;;) {
    switch (walk.next(atom)) {
      case AtomStep::atom: continue;
      case AtomStep::terminator: out.insert(out.end(), children.begin(), children.end()); return;
      case AtomStep::end:
      case AtomStep::malformed:
        // position() marks how far the walk got, so a malformed tail is dropped. An empty list
        // yields the terminator alone.
        out.insert(out.end(), children.begin(), children.begin() + ptrdiff_t(walk.position()));
        out.insert(out.end(), std::begin(kTerminator), std::end(kTerminator));
        return;
    }
  }
}

// The first extension atom of that type among the atoms of a description's extensions.
std::optional<container::Atom> findExtension(std::span<const uint8_t> extensions, FourCC type) {
  return container::findChildAtom(extensions, type, ListEnd::terminator);
}

}  // namespace

// Version 2 values are first converted to their version 1 meaning, then the fixed part is laid out
// with the extensions behind it, and the fields are filled in last. On failure out is empty.
// fileEntry must not view out, which is cleared before the entry is parsed.
Result makeHostSoundDescription(std::span<const uint8_t> fileEntry, std::vector<uint8_t>& out) {
  out.clear();
  DescriptionFields fields;
  EntryHeader header;
  if (const Result e = parseEntry(fileEntry, fields, header); e != Result::ok) return e;

  FourCC format = fields.format;
  // The narrowing loses nothing for versions 0 and 1, whose values came from non-negative 16-bit
  // fields. For version 2 the range check below rejects larger values before these are used.
  int16_t channels = int16_t(fields.channels);
  int16_t sampleSize = int16_t(fields.sampleSize);
  int16_t compressionId = fields.compressionId;
  UnsignedFixed rate = header.rate;
  uint32_t samplesPerPacket = fields.samplesPerPacket, bytesPerPacket = fields.bytesPerPacket,
           bytesPerFrame = fields.bytesPerFrame, bytesPerSample = fields.bytesPerSample;
  bool needsLittleEndianAtom = false;
  if (fields.version == 2) {
    const double scaled = std::round(fields.sampleRate * 65536.0);
    // Written as a negated comparison so that a NaN rate fails too. Rates that round to less than
    // 1.0 in 16.16 are refused.
    if (!(scaled >= 65536.0) || !std::isfinite(scaled)) return Result::badFormat;
    if (fields.channels == 0 || fields.channels > uint32_t(INT16_MAX) || fields.sampleSize > uint32_t(INT16_MAX))
      return Result::badFormat;
    // A rate of 65536 Hz or more does not fit 16.16: the field then holds 1.0, as in the version 2
    // layout itself, and the exact rate is in the media's packet geometry (soundGeometryOfEntry).
    rate = scaled <= double(UINT32_MAX) ? UnsignedFixed(scaled) : kRateBeyondFixed;
    // A zero in either field means the entry states no constant packet size or duration, which the
    // host description expresses as compression ID -2.
    const bool variable = fields.bytesPerFrame == 0 || fields.samplesPerPacket == 0;
    compressionId = variable ? -2 : 0;
    if (fields.format == fourCC("lpcm")) {
      if (const Result e = classicPcmFormat(fields, format, needsLittleEndianAtom); e != Result::ok) return e;
      if (needsLittleEndianAtom && findExtension(fields.extensions, fourCC("wave")))
        return Result::badFormat;  // would need the "enda" merged into a stored "wave"
      // For PCM a packet is one sample of one channel, and a frame spans all channels: 24-bit
      // stereo gives 3 bytes per sample and packet and 6 per frame.
      samplesPerPacket = 1;
      bytesPerSample = fields.sampleSize / 8;
      bytesPerPacket = bytesPerSample;
      bytesPerFrame = bytesPerSample * fields.channels;
    } else {
      bytesPerSample = 2;
    }
    // Only formats other than "lpcm" get here with 0, since classicPcmFormat refuses that size.
    if (sampleSize == 0) sampleSize = 16;
  }

  // A version 2 entry shrinks to the version 1 fixed part, so its extensions move forward to
  // follow directly behind it.
  const size_t fixedSize = fields.version == 0 ? layout::kVersion0Size : layout::kVersion1Size;
  out.assign(fixedSize, 0);
  out.insert(out.end(), fields.extensions.begin(), fields.extensions.end());
  if (needsLittleEndianAtom) appendLittleEndianWave(out, format);
  // The size field is a signed 32-bit number, so the total must fit before it is written.
  if (out.size() > size_t(INT32_MAX)) {
    out.clear();
    return Result::badFormat;
  }
  // The pointer is taken only after the last insertion, because growing the vector can move its
  // storage.
  uint8_t* p = out.data();
  writeHost<int32_t>(p + layout::kSize, int32_t(out.size()));
  writeHost<FourCC>(p + layout::kFormat, format);
  writeHost<uint16_t>(p + layout::kDataReferenceIndex, header.dataReferenceIndex);
  writeHost<int16_t>(p + layout::kVersion, fields.version == 0 ? 0 : 1);
  writeHost<uint16_t>(p + layout::kRevision, header.revision);
  writeHost<uint32_t>(p + layout::kVendor, header.vendor);
  writeHost<int16_t>(p + layout::kChannels, channels);
  writeHost<int16_t>(p + layout::kSampleSize, sampleSize);
  writeHost<int16_t>(p + layout::kCompressionId, compressionId);
  writeHost<uint16_t>(p + layout::kPacketSize, fields.version == 2 ? 0 : header.packetSize);
  writeHost<UnsignedFixed>(p + layout::kSampleRate, rate);
  if (fields.version != 0) {
    writeHost<uint32_t>(p + layout::kSamplesPerPacket, samplesPerPacket);
    writeHost<uint32_t>(p + layout::kBytesPerPacket, bytesPerPacket);
    writeHost<uint32_t>(p + layout::kBytesPerFrame, bytesPerFrame);
    writeHost<uint32_t>(p + layout::kBytesPerSample, bytesPerSample);
  }
  return Result::ok;
}

Result soundGeometry(const uint8_t* hostDescription, size_t size, SoundPacketGeometry& geometry) {
  DescriptionFields fields;
  if (const Result e = parseHost(hostDescription, size, fields); e != Result::ok) return e;
  return resolveGeometry(fields, true, geometry);
}

// Stops short of resolveGeometry, so an entry can be read even when its packet geometry cannot be
// resolved. soundCodecOfEntry uses this to look up the format alone.
Result readSoundEntryFields(std::span<const uint8_t> fileEntry, DescriptionFields& fields) {
  EntryHeader header;
  return parseEntry(fileEntry, fields, header);
}

// Works from the stored entry without the host layout, so a version 2 rate such as 96000 Hz
// reaches resolveGeometry as its exact double.
Result soundGeometryOfEntry(std::span<const uint8_t> fileEntry, SoundPacketGeometry& geometry) {
  DescriptionFields fields;
  EntryHeader header;
  if (const Result e = parseEntry(fileEntry, fields, header); e != Result::ok) return e;
  return resolveGeometry(fields, true, geometry);
}

uint64_t bytesForFrames(const SoundPacketGeometry& geometry, uint64_t frames) {
  if (geometry.onePacketPerSample || geometry.framesPerPacket == 0) return 0;
  // Rounds up to whole packets: 1000 frames at 64 per packet are 15 full packets and a remainder
  // of 40, so 16. Testing the remainder avoids the overflow that adding framesPerPacket - 1 to a
  // huge count could cause.
  const uint64_t packets = frames / geometry.framesPerPacket + (frames % geometry.framesPerPacket != 0);
  return packets * geometry.bytesPerPacket;
}

// Tells whether the sizes in a sample table can be taken as byte counts. A constant size with
// samples that are frames counts only if it equals the bytes of a one-frame packet: with 4 bytes
// per packet, a constant 4 gives true and a constant 1 gives false.
bool sizeTableGivesBytes(const SoundPacketGeometry& geometry, uint32_t constantSampleSize, bool samplesAreFrames) {
  if (geometry.onePacketPerSample || constantSampleSize == 0 || !samplesAreFrames) return true;
  return geometry.framesPerPacket <= 1 && constantSampleSize == geometry.bytesPerPacket;
}

// A missing extension is not an error: the result is ok with bytes empty. Only a description that
// does not parse fails. hostDescription must not view bytes, which is cleared first.
Result soundDescriptionExtension(std::span<const uint8_t> hostDescription, FourCC type, std::vector<uint8_t>& bytes) {
  bytes.clear();
  DescriptionFields fields;
  if (const Result e = parseHost(hostDescription.data(), hostDescription.size(), fields); e != Result::ok) return e;
  if (type == fourCC("wave")) {
    if (const auto wave = findExtension(fields.extensions, fourCC("wave"))) {
      appendTerminated(bytes, wave->payload);
    } else {
      // Without a "wave", the first configuration atom present, in the order of
      // kConfigurationAtoms, stands in for it.
      for (const FourCC beside : kConfigurationAtoms) {
        const auto atom = findExtension(fields.extensions, beside);
        if (!atom) continue;
        // The atom goes in with its header because soundDecoderSetup walks the result as a list of
        // child atoms and picks them by type.
        appendTerminated(bytes, atom->whole);
        break;
      }
    }
  } else if (const auto atom = findExtension(fields.extensions, type)) {
    // Other types are handed out as the bare payload, with neither header nor added terminator.
    bytes.assign(atom->payload.begin(), atom->payload.end());
  }
  return Result::ok;
}

}  // namespace orva::platform::formats
