/*
 * Turns a raw video sample description into what a decoder needs: picture size, depth, palette,
 * codec id and configuration bytes. readVideoDescription comes first, because descriptionPalette
 * and decoderConfiguration take its result together with the same entry. Stated sizes are checked
 * against the bytes present before they are followed. The extensions and configurations handed out
 * are views into the caller's entry, not copies, so the entry must outlive them.
 */
#include "platform/video/video_description.h"

#include "platform/container/byte_reader.h"

namespace orva::platform::video {
namespace {

using container::ByteReader;

// The entry up to its stated size; empty when it states less than the fixed fields or more than
// there is.
std::span<const uint8_t> statedEntry(std::span<const uint8_t> entry) {
  ByteReader reader(entry);
  const uint32_t statedSize = reader.u32();
  // ok() is tested first, since an entry shorter than four bytes has no size to compare. Bytes
  // past the stated size are cut off, so later parsing cannot take them for extensions.
  if (!reader.ok() || statedSize < video_layout::kFixedSize || statedSize > entry.size()) return {};
  return entry.first(statedSize);
}

// An MPEG-4 systems descriptor header: tag, then a length in 1 to 4 bytes of 7 bits each.
bool readDescriptorHeader(ByteReader& reader, uint8_t& tag, uint32_t& length) {
  tag = reader.u8();
  length = 0;
  // Each byte adds seven bits, high bits first, and a set top bit means another byte follows: 0x81
  // 0x05 gives (1 << 7) | 5 = 133. Padded forms work too: 0x80 0x80 0x80 0x22 gives 34. The loop
  // ends after four bytes even if the fourth has its top bit set.
  for (int i = 0; i < 4; ++i) {
    const uint8_t byte = reader.u8();
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  // Callers take length bytes straight after this, so a length beyond the remaining bytes counts
  // as malformed.
  return reader.ok() && length <= reader.remaining();
}

// Finds the descriptor with the wanted tag among the descriptors of bytes; its payload, or empty
// (and false) when there is none or one is malformed.
bool findDescriptor(std::span<const uint8_t> bytes, uint8_t wanted, std::span<const uint8_t>& payload) {
  ByteReader reader(bytes);
  // Walks one level only: descriptors nested in a body are skipped with it. The first match wins,
  // and payload is left untouched when the result is false.
  while (reader.remaining() > 0) {
    uint8_t tag = 0;
    uint32_t length = 0;
    if (!readDescriptorHeader(reader, tag, length)) return false;
    const auto body = reader.bytes(length);
    if (tag == wanted) {
      payload = body;
      return true;
    }
  }
  return false;
}

bool readDecoderConfig(std::span<const uint8_t> config, uint8_t& objectType, std::span<const uint8_t>& info) {
  ByteReader reader(config);
  objectType = reader.u8();
  reader.skip(12);  // stream type, buffer size, maximum and average bit rate
  if (!reader.ok()) return false;
  // Cleared here because findDescriptor does not write info when it finds nothing, and its result
  // is ignored below.
  info = {};
  // A DecoderConfigDescriptor without decoder-specific info is valid: the stream carries its
  // configuration in-band.
  findDescriptor(reader.rest(), 0x05, info);
  return true;
}

}  // namespace

// Depths above 32 are the grey ones, with 32 added to the bits per pixel: 40 means 8-bit grey, 8
// means 8-bit colour. Depths 16, 24 and 32 are not indexed. bitsPerPixel is written even when the
// answer is false.
bool isIndexedDepth(int32_t depth, int32_t& bitsPerPixel) {
  bitsPerPixel = depth > 32 ? depth - 32 : depth;
  return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

OSErr readVideoDescription(std::span<const uint8_t> entry, VideoDescription& description) {
  description = {};
  const auto stated = statedEntry(entry);
  if (stated.empty()) return err::badFormat;
  ByteReader reader(stated);
  reader.skip(4);
  description.format = reader.fourCC();
  // The layout constants count from the start of the entry, and 8 bytes (size and format) are
  // already consumed. The skip to the depth likewise takes off the two bytes of the height just
  // read.
  reader.skip(video_layout::kWidth - 8);
  description.width = reader.u16();
  description.height = reader.u16();
  reader.skip(video_layout::kDepth - video_layout::kHeight - 2);
  description.depth = int16_t(reader.u16());
  description.colorTableId = int16_t(reader.u16());
  if (!reader.ok()) return err::badFormat;
  if (description.width > kMaxPictureDimension || description.height > kMaxPictureDimension) return err::badFormat;
  int32_t bitsPerPixel = 0;
  // Colour table id 0 at an indexed depth means the table is stored in the entry, ahead of the
  // extensions. It is parsed here for its length alone; without that skip, the extensions would
  // begin inside the table.
  if (description.colorTableId == 0 && isIndexedDepth(description.depth, bitsPerPixel)) {
    Palette ignored;
    size_t tableSize = 0;
    if (const OSErr e = readColorTable(reader.rest(), ignored, tableSize)) return e;
    reader.skip(tableSize);
  }
  description.extensions = reader.rest();
  return err::noErr;
}

bool descriptionPalette(std::span<const uint8_t> entry, const VideoDescription& description,
                        const VideoCodec& codec, Palette& palette) {
  int32_t bitsPerPixel = 0;
  if (!isIndexedDepth(description.depth, bitsPerPixel)) return false;
  const bool grey = description.depth > 32;
  // A grey depth yields a palette only for codecs that ask for it; for the others, false means no
  // palette applies.
  if (grey && !codec.greyDepthIsPalette) return false;
  if (description.colorTableId == 0) {
    const auto stated = statedEntry(entry);
    size_t tableSize = 0;
    return !stated.empty() && readColorTable(stated.subspan(video_layout::kFixedSize), palette, tableSize) == err::noErr;
  }
  // A nonzero table id is not looked up; it selects a standard palette by depth. Depth 40 gets the
  // 8-bit grey ramp, while depth 33 (1-bit grey) shares the default palette with depth 1.
  palette = grey && bitsPerPixel > 1 ? greyRampPalette(bitsPerPixel) : defaultMacPalette(bitsPerPixel);
  return true;
}

std::span<const uint8_t> findExtension(std::span<const uint8_t> extensions, FourCC type) {
  ByteReader reader(extensions);
  while (reader.remaining() >= 8) {
    const uint32_t size = reader.u32();
    const FourCC atomType = reader.fourCC();
    // An atom's size includes its 8-byte header, so 20 means 12 bytes of payload. Testing size < 8
    // first keeps the unsigned subtraction from wrapping. A bad size ends the search, since the
    // next atom cannot be located.
    if (size < 8 || size - 8 > reader.remaining()) break;
    const auto payload = reader.bytes(size - 8);
    if (atomType == type) return payload;
  }
  return {};
}

bool readEsds(std::span<const uint8_t> payload, uint8_t& objectType, std::span<const uint8_t>& decoderSpecificInfo) {
  objectType = 0;
  decoderSpecificInfo = {};
  ByteReader reader(payload);
  reader.skip(4);  // version and flags
  if (!reader.ok()) return false;
  uint8_t tag = 0;
  uint32_t length = 0;
  // Peeks at the first tag through a copy, so that reader still stands at the descriptor header
  // when findDescriptor walks it from there.
  ByteReader first = reader;
  if (!readDescriptorHeader(first, tag, length)) return false;
  std::span<const uint8_t> config;
  if (tag == 0x04) {
    // Some writers leave out the ES_Descriptor and begin with the DecoderConfigDescriptor.
    if (!findDescriptor(reader.rest(), 0x04, config)) return false;
    return readDecoderConfig(config, objectType, decoderSpecificInfo);
  }
  std::span<const uint8_t> elementaryStream;
  if (!findDescriptor(reader.rest(), 0x03, elementaryStream)) return false;
  ByteReader es(elementaryStream);
  es.skip(2);  // ES_ID
  // The top three flag bits announce optional fields, which must be skipped in this order to reach
  // the nested descriptors. The URL carries its own length byte.
  const uint8_t flags = es.u8();
  if (flags & 0x80) es.skip(2);       // dependsOn_ES_ID
  if (flags & 0x40) es.skip(es.u8());  // URL
  if (flags & 0x20) es.skip(2);       // OCR_ES_Id
  if (!es.ok() || !findDescriptor(es.rest(), 0x04, config)) return false;
  return readDecoderConfig(config, objectType, decoderSpecificInfo);
}

std::span<const uint8_t> decoderConfiguration(std::span<const uint8_t> entry, const VideoDescription& description,
                                              const VideoCodec& codec, AVCodecID& codecId) {
  codecId = codec.codecId;
  std::span<const uint8_t> configuration;
  switch (codec.configuration) {
    case CodecConfiguration::none:
      break;
    case CodecConfiguration::esds: {
      uint8_t objectType = 0;
      // An esds without decoder-specific info can still name the codec; configuration then stays
      // empty and the 'glbl' lookup below gets its turn. An object type with no known codec keeps
      // the codec's own id.
      if (readEsds(findExtension(description.extensions, fourCC("esds")), objectType, configuration)) {
        if (const AVCodecID named = codecForObjectType(objectType); named != AV_CODEC_ID_NONE) codecId = named;
      }
      break;
    }
    case CodecConfiguration::avcC:
      configuration = findExtension(description.extensions, fourCC("avcC"));
      break;
    case CodecConfiguration::hvcC:
      configuration = findExtension(description.extensions, fourCC("hvcC"));
      break;
    case CodecConfiguration::av1C:
      configuration = findExtension(description.extensions, fourCC("av1C"));
      break;
    case CodecConfiguration::wholeDescription:
      // Drops the 32-bit size, so the configuration begins with the four-character format.
      if (const auto stated = statedEntry(entry); !stated.empty()) configuration = stated.subspan(4);
      break;
  }
  // Writers store other codecs' global headers in a 'glbl' extension.
  if (configuration.empty()) configuration = findExtension(description.extensions, fourCC("glbl"));
  return configuration;
}

}  // namespace orva::platform::video
