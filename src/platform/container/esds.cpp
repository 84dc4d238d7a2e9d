#include "platform/container/esds.h"

#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
// objectTypeIndication, streamType and upStream, bufferSizeDB, maxBitrate, avgBitrate.
constexpr size_t kDecoderConfigFixedSize = 13;

struct Descriptor {
  uint8_t tag = 0;
  std::span<const uint8_t> body;
};

// A tag, then a length of one to four bytes of seven bits each (ISO/IEC 14496-1 8.3.3), then that
// many bytes of body, which must all be there.
bool readDescriptor(ByteReader& reader, Descriptor& descriptor) {
  descriptor.tag = reader.u8();
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t byte = reader.u8();
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  descriptor.body = reader.bytes(length);
  return reader.ok();
}

// The body of the first descriptor with that tag among the descriptors of bytes; false when there
// is none before the end or before a malformed one.
bool findDescriptor(std::span<const uint8_t> bytes, uint8_t tag, std::span<const uint8_t>& body) {
  ByteReader reader(bytes);
  Descriptor descriptor;
  while (reader.remaining() > 0 && readDescriptor(reader, descriptor)) {
    if (descriptor.tag == tag) {
      body = descriptor.body;
      return true;
    }
  }
  return false;
}

// The DecoderConfigDescriptor inside an ES_Descriptor's body, after its ES_ID, flags and the
// optional fields the flags announce.
bool decoderConfigOfStream(std::span<const uint8_t> elementaryStream, std::span<const uint8_t>& config) {
  ByteReader reader(elementaryStream);
  reader.skip(2);  // ES_ID
  const uint8_t flags = reader.u8();
  if (flags & 0x80) reader.skip(2);            // dependsOn_ES_ID
  if (flags & 0x40) reader.skip(reader.u8());  // URLlength, URLstring
  if (flags & 0x20) reader.skip(2);            // OCR_ES_Id
  return reader.ok() && findDescriptor(reader.rest(), kDecoderConfigTag, config);
}

}  // namespace

bool readEsds(std::span<const uint8_t> payload, EsdsConfiguration& configuration) {
  configuration = {};
  ByteReader reader(payload);
  reader.skip(4);  // version and flags
  ByteReader peek = reader;
  Descriptor first;
  if (!reader.ok() || !readDescriptor(peek, first)) return false;
  std::span<const uint8_t> config;
  if (first.tag == kDecoderConfigTag) {
    // Some writers leave out the ES_Descriptor and begin with its DecoderConfigDescriptor.
    config = first.body;
  } else {
    std::span<const uint8_t> elementaryStream;
    if (!findDescriptor(reader.rest(), kEsDescriptorTag, elementaryStream)) return false;
    if (!decoderConfigOfStream(elementaryStream, config)) return false;
  }
  ByteReader decoderConfig(config);
  const uint8_t objectType = decoderConfig.u8();
  decoderConfig.skip(kDecoderConfigFixedSize - 1);
  if (!decoderConfig.ok()) return false;
  configuration.objectType = objectType;
  // The decoder-specific info is optional (MP3 in "mp4a" has none; a stream may carry its
  // configuration in-band), and one cut short is as good as none.
  findDescriptor(decoderConfig.rest(), kDecoderSpecificInfoTag, configuration.decoderSpecificInfo);
  return true;
}

}  // namespace orva::platform::container
