/*
 * Turns a stored sample description entry into what a decoder needs: picture fields, palette and
 * configuration bytes. readVideoDescription runs first, and the VideoDescription it fills steers
 * descriptionPalette and decoderConfiguration. Those two also take the raw entry again, because
 * the struct keeps neither the colour table nor the bytes from the format code on. Each pass over
 * the raw entry goes through statedEntry, so bytes beyond the stated size are ignored.
 */
#include "platform/formats/video_description.h"

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"
#include "platform/container/esds.h"

namespace orva::platform::formats {
namespace {

using container::ByteReader;

// The entry up to its stated size; empty when it states less than the fixed fields or more than
// there is.
std::span<const uint8_t> statedEntry(std::span<const uint8_t> entry) {
  ByteReader reader(entry);
  const uint32_t statedSize = reader.u32();
  // The lower bound lets callers cut the result at offset 4 or 86 without a size check of their
  // own.
  if (!reader.ok() || statedSize < video_layout::kFixedSize || statedSize > entry.size()) return {};
  return entry.first(statedSize);
}

}  // namespace

// Depth 40 gives 8 bits and passes; depth 16 stays 16 and fails. bitsPerPixel is written even
// then, so use it only after true.
bool isIndexedDepth(int32_t depth, int32_t& bitsPerPixel) {
  bitsPerPixel = depth > 32 ? depth - 32 : depth;
  return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

Result readVideoDescription(std::span<const uint8_t> entry, VideoDescription& description) {
  description = {};
  const auto stated = statedEntry(entry);
  if (stated.empty()) return Result::badFormat;
  ByteReader reader(stated);
  reader.skip(4);
  description.format = reader.fourCC();
  // Size and format took 8 bytes, so this skips 24 to reach offset 32.
  reader.skip(video_layout::kWidth - 8);
  description.width = reader.u16();
  description.height = reader.u16();
  reader.skip(video_layout::kDepth - video_layout::kHeight - 2);
  description.depth = int16_t(reader.u16());
  description.colorTableId = int16_t(reader.u16());
  if (!reader.ok()) return Result::badFormat;
  // The sizes were read unsigned, so a stored 0xFFFF is refused here as 65535 instead of passing
  // as -1.
  if (description.width > kMaxPictureDimension || description.height > kMaxPictureDimension) return Result::badFormat;
  int32_t bitsPerPixel = 0;
  if (description.colorTableId == 0 && isIndexedDepth(description.depth, bitsPerPixel)) {
    // The table is parsed here just for its length, which says where the extensions start;
    // descriptionPalette parses it again to keep the colours.
    Palette ignored;
    size_t tableSize = 0;
    if (const Result e = readColorTable(reader.rest(), ignored, tableSize); e != Result::ok) return e;
    reader.skip(tableSize);
  }
  // This is a view into entry, whose bytes must outlive the description.
  description.extensions = reader.rest();
  return Result::ok;
}

bool descriptionPalette(std::span<const uint8_t> entry, const VideoDescription& description, const VideoCodec& codec,
                        Palette& palette) {
  int32_t bitsPerPixel = 0;
  if (!isIndexedDepth(description.depth, bitsPerPixel)) return false;
  const bool grey = description.depth > 32;
  if (grey && !codec.greyDepthIsPalette) return false;
  if (description.colorTableId == 0) {
    const auto stated = statedEntry(entry);
    size_t tableSize = 0;
    return !stated.empty() &&
           readColorTable(stated.subspan(video_layout::kFixedSize), palette, tableSize) == Result::ok;
  }
  // Depth 36 gets a 4-bit grey ramp, while depth 33, at one bit, takes the standard table like
  // depth 1.
  palette = grey && bitsPerPixel > 1 ? greyRampPalette(bitsPerPixel) : defaultMacPalette(bitsPerPixel);
  return true;
}

std::span<const uint8_t> findExtension(std::span<const uint8_t> extensions, FourCC type) {
  return container::findChildPayload(extensions, type, container::ListEnd::bytes);
}

std::span<const uint8_t> decoderConfiguration(std::span<const uint8_t> entry, const VideoDescription& description,
                                              const VideoCodec& codec, AVCodecID& codecId) {
  codecId = codec.codecId;
  std::span<const uint8_t> configuration;
  switch (codec.configuration) {
    case CodecConfiguration::none: break;
    case CodecConfiguration::esds: {
      container::EsdsConfiguration esds;
      if (container::readEsds(findExtension(description.extensions, fourCC("esds")), esds)) {
        configuration = esds.decoderSpecificInfo;
        // An unmapped object type keeps the table's codec, yet its decoder-specific info is still
        // used.
        if (const AVCodecID named = codecForObjectType(esds.objectType); named != AV_CODEC_ID_NONE) codecId = named;
      }
      break;
    }
    case CodecConfiguration::avcC: configuration = findExtension(description.extensions, fourCC("avcC")); break;
    case CodecConfiguration::hvcC: configuration = findExtension(description.extensions, fourCC("hvcC")); break;
    case CodecConfiguration::av1C: configuration = findExtension(description.extensions, fourCC("av1C")); break;
    case CodecConfiguration::dvc1: {
      // SMPTE RP 2025: a profile and level byte (0xC0 and up: the advanced profile, the only one
      // whose sequence header the atom carries), six bytes of fields, then the sequence header.
      const auto dvc1 = findExtension(description.extensions, fourCC("dvc1"));
      // First bytes 0xC0 to 0xCF pass, and more than 7 bytes ensures a non-empty sequence header;
      // otherwise the 'glbl' lookup below gets its turn.
      if (dvc1.size() > 7 && (dvc1[0] & 0xF0) == 0xC0) configuration = dvc1.subspan(7);
      break;
    }
    case CodecConfiguration::wholeDescription:
      if (const auto stated = statedEntry(entry); !stated.empty()) configuration = stated.subspan(4);
      break;
  }
  // Writers store other codecs' global headers in a 'glbl' extension.
  if (configuration.empty()) configuration = findExtension(description.extensions, fourCC("glbl"));
  return configuration;
}

}  // namespace orva::platform::formats
