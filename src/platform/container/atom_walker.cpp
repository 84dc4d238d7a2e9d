#include "platform/container/atom_walker.h"

#include "platform/container/byte_reader.h"

namespace orva::platform::container {

bool decodeAtomHeader(std::span<const uint8_t> head, uint64_t spaceLeft, AtomPlace place,
                      AtomHeader& header) {
  ByteReader reader(head);
  const uint32_t size32 = reader.u32();
  header.type = reader.fourCC();
  header.headerSize = 8;
  if (size32 == 1) {
    header.size = reader.u64();
    header.headerSize = 16;
  } else if (size32 == 0) {
    if (place != AtomPlace::topLevel) return false;
    header.size = spaceLeft;
  } else {
    header.size = size32;
  }
  return reader.ok() && header.size >= header.headerSize && header.size <= spaceLeft;
}

}  // namespace orva::platform::container
