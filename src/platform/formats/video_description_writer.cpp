#include "platform/formats/video_description_writer.h"

#include <algorithm>
#include <string_view>

#include "platform/container/atom_writer.h"
#include "platform/formats/video_description.h"

namespace orva::platform::formats {
namespace {

constexpr std::string_view kCompressorName = "MPEG-4 Video";

// ISO/IEC 14496-1 descriptor tags.
constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr uint8_t kSlConfigTag = 0x06;
constexpr uint8_t kObjectTypeMpeg4Visual = 0x20;
constexpr uint8_t kStreamTypeVisual = 0x04;

// Every descriptor length is written in four bytes (0x80 continuation bits), so the payloads'
// offsets do not depend on their sizes and the rates can be rewritten in place.
constexpr size_t kDescriptorHeaderSize = 5;
constexpr size_t kEsDescriptorFields = 3;  // ES_ID, flags
constexpr size_t kDecoderConfigFields = 13;
constexpr size_t kSlConfigFields = 1;

// Where the DecoderConfigDescriptor's bufferSizeDB begins: the fixed fields, the 'esds' atom
// header and its version and flags, the ES_Descriptor's header and fields, the
// DecoderConfigDescriptor's header, object type and stream type.
constexpr size_t kBufferSizeOffset =
    video_layout::kFixedSize + 8 + 4 + kDescriptorHeaderSize + kEsDescriptorFields + kDescriptorHeaderSize + 2;

void descriptorHeader(container::AtomWriter& out, uint8_t tag, size_t payloadSize) {
  out.u8(tag);
  out.u8(0x80 | ((payloadSize >> 21) & 0x7F));
  out.u8(0x80 | ((payloadSize >> 14) & 0x7F));
  out.u8(0x80 | ((payloadSize >> 7) & 0x7F));
  out.u8(payloadSize & 0x7F);
}

void esdsAtom(container::AtomWriter& out, std::span<const uint8_t> decoderSpecificInfo, const Mpeg4StreamRates& rates) {
  const size_t infoSize = kDescriptorHeaderSize + decoderSpecificInfo.size();
  const size_t configSize = kDecoderConfigFields + infoSize;
  const size_t slSize = kSlConfigFields;
  const size_t esSize = kEsDescriptorFields + kDescriptorHeaderSize + configSize + kDescriptorHeaderSize + slSize;
  out.begin(fourCC("esds"));
  out.versionAndFlags(0, 0);
  descriptorHeader(out, kEsDescriptorTag, esSize);
  out.u16(0);  // ES_ID: 0 in a file, where the track identifies the stream
  out.u8(0);   // no stream dependence, no URL, no OCR stream; priority 0
  descriptorHeader(out, kDecoderConfigTag, configSize);
  out.u8(kObjectTypeMpeg4Visual);
  out.u8((kStreamTypeVisual << 2) | 0x01);  // stream type, upStream 0, reserved 1
  out.u24(std::min<uint32_t>(rates.bufferSizeBytes, 0xFFFFFF));
  out.u32(rates.maxBitRate);
  out.u32(rates.averageBitRate);
  descriptorHeader(out, kDecoderSpecificInfoTag, decoderSpecificInfo.size());
  out.bytes(decoderSpecificInfo);
  descriptorHeader(out, kSlConfigTag, slSize);
  out.u8(0x02);  // predefined: the settings of MP4 files
  out.end();
}

}  // namespace

std::vector<uint8_t> mpeg4VideoDescription(const Mpeg4DescriptionFields& fields) {
  container::AtomWriter out;
  out.begin(fourCC("mp4v"));  // the entry is an atom whose type is its format
  out.zeros(6);               // reserved
  out.u16(1);                 // data reference index
  out.u16(0);                 // version
  out.u16(0);                 // revision level
  out.u32(0);                 // vendor
  out.u32(uint32_t(fields.temporalQuality));
  out.u32(uint32_t(fields.spatialQuality));
  out.u16(uint16_t(fields.width));
  out.u16(uint16_t(fields.height));
  out.u32(0x00480000);                      // horizontal resolution, 72 dpi in 16.16
  out.u32(0x00480000);                      // vertical resolution
  out.u32(0);                               // data size
  out.u16(1);                               // frame count: one picture per sample
  out.u8(uint8_t(kCompressorName.size()));  // compressor name, a 32-byte Pascal string
  out.bytes({reinterpret_cast<const uint8_t*>(kCompressorName.data()), kCompressorName.size()});
  out.zeros(31 - kCompressorName.size());
  out.u16(24);      // depth
  out.u16(0xFFFF);  // colour table ID -1: none
  esdsAtom(out, fields.decoderSpecificInfo, fields.rates);
  out.end();
  std::vector<uint8_t> bytes;
  out.take(bytes);
  return bytes;
}

bool rewriteMpeg4StreamRates(std::span<uint8_t> description, const Mpeg4StreamRates& rates) {
  if (description.size() < kBufferSizeOffset + 11) return false;
  container::patchBigEndian(description.subspan(kBufferSizeOffset, 3),
                            std::min<uint32_t>(rates.bufferSizeBytes, 0xFFFFFF));
  container::patchBigEndian(description.subspan(kBufferSizeOffset + 3, 4), rates.maxBitRate);
  container::patchBigEndian(description.subspan(kBufferSizeOffset + 7, 4), rates.averageBitRate);
  return true;
}

}  // namespace orva::platform::formats
