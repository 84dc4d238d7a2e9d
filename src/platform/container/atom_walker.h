// Atom headers and the walk over the children of a container atom. A child never runs past its
// parent, and no level may hold more than kMaxAtomsPerContainer atoms, so a file of tiny atoms
// costs neither memory nor time out of proportion.
#pragma once

#include <cstdint>
#include <span>

#include "platform/container/container_types.h"

namespace orva::platform::container {

// Far more than any real movie has at one level (one per track in a movie atom is the most that
// real files need), and few enough that walking a level of empty atoms stays cheap.
constexpr uint32_t kMaxAtomsPerContainer = 10000;

struct AtomHeader {
  FourCC type = 0;
  uint32_t headerSize = 0;  // 8, or 16 with a 64-bit size
  uint64_t size = 0;        // the whole atom, header included
};

enum class AtomPlace { topLevel, insideContainer };

// Decodes the header at the start of head (the first up to 16 bytes of the atom), where
// spaceLeft bytes remain in the parent (or in the file) from the atom's first byte on. False when
// the header is cut short, its size is smaller than the header, or the atom runs past spaceLeft.
// Size 1 means a 64-bit size follows; size 0 (the rest of the file) is accepted only at top level.
bool decodeAtomHeader(std::span<const uint8_t> head, uint64_t spaceLeft, AtomPlace place,
                      AtomHeader& header);

struct Atom {
  FourCC type = 0;
  std::span<const uint8_t> payload;  // the bytes after the header, up to the atom's end
};

// Calls visit(atom) for each child atom of a container's payload in order. A non-zero result of
// visit stops the walk and is returned. Result::malformed when a child's header is malformed or
// runs past the payload, when bytes too few for a header are left over, or when there are more
// than kMaxAtomsPerContainer children.
template <typename Visit>
Result forEachChildAtom(std::span<const uint8_t> payload, Visit&& visit) {
  uint64_t offset = 0;
  uint32_t count = 0;
  while (offset < payload.size()) {
    if (++count > kMaxAtomsPerContainer) return Result::malformed;
    const auto rest = payload.subspan(size_t(offset));
    AtomHeader header;
    if (!decodeAtomHeader(rest, rest.size(), AtomPlace::insideContainer, header)) {
      return Result::malformed;
    }
    const Atom atom{header.type, rest.subspan(header.headerSize, size_t(header.size - header.headerSize))};
    if (const Result result = visit(atom); result != Result::ok) return result;
    offset += header.size;
  }
  return Result::ok;
}

}  // namespace orva::platform::container
