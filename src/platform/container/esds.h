// The decoder configuration an "esds" atom carries, for sound ("mp4a") and video ("mp4v") alike:
// MPEG-4 systems descriptors (ISO/IEC 14496-1 7.2.6.5 ES_Descriptor, 7.2.6.6
// DecoderConfigDescriptor, 7.2.6.7 DecoderSpecificInfo), read through a bounded reader.
#pragma once

#include <cstdint>
#include <span>

namespace orva::platform::container {

struct EsdsConfiguration {
  uint8_t objectType = 0;                        // the DecoderConfigDescriptor's objectTypeIndication
  std::span<const uint8_t> decoderSpecificInfo;  // empty when there is none
};

// From an "esds" payload (version and flags, then the descriptors): the configuration. Descriptor
// lengths may take one to four bytes (0x80 continuation bits), and a descriptor's body must lie
// within its parent. Descriptors of other tags beside the wanted one are passed over; the
// ES_Descriptor may be missing (see esds.cpp). False, and an empty configuration, when there is no
// DecoderConfigDescriptor, when one on the way to it is malformed, or when it is shorter than its
// 13 fixed bytes. A malformed descriptor after those 13 bytes only hides the decoder-specific info.
bool readEsds(std::span<const uint8_t> payload, EsdsConfiguration& configuration);

}  // namespace orva::platform::container
