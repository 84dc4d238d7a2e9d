// Big-endian fields and the atoms that follow a sound description's fixed fields (the extension
// atoms, and the children of a "wave" atom), read only inside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/container/container_types.h"

namespace orva::platform::container {

inline uint16_t readBig16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t readBig32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t readBig64(const uint8_t* p) { return (uint64_t(readBig32(p)) << 32) | readBig32(p + 4); }
inline void writeBig32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

template <typename T>
T readHost(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <typename T>
void writeHost(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

constexpr size_t kAtomHeaderSize = 8;

struct AtomView {
  FourCC type = 0;
  std::span<const uint8_t> whole;    // header included
  std::span<const uint8_t> payload;
};

enum class AtomStep {
  atom,        // out holds the next atom
  terminator,  // a header of size 0 or of type 0: the end of a list of children
  end,         // no bytes left
  malformed,   // a size below the header's or beyond the bytes left
};

// Takes the next atom off the front of rest.
inline AtomStep nextAtom(std::span<const uint8_t>& rest, AtomView& out) {
  if (rest.empty()) return AtomStep::end;
  if (rest.size() < kAtomHeaderSize) return AtomStep::malformed;
  const uint32_t size = readBig32(rest.data());
  const FourCC type = readBig32(rest.data() + 4);
  if (size == 0 || type == 0) return AtomStep::terminator;
  if (size < kAtomHeaderSize || size > rest.size()) return AtomStep::malformed;
  out.type = type;
  out.whole = rest.first(size);
  out.payload = out.whole.subspan(kAtomHeaderSize);
  rest = rest.subspan(size);
  return AtomStep::atom;
}

// The first atom of that type among the atoms of list (stopping at a terminator or a malformed
// atom); an empty view when there is none.
inline AtomView findAtom(std::span<const uint8_t> list, FourCC type) {
  AtomView atom;
  while (nextAtom(list, atom) == AtomStep::atom)
    if (atom.type == type) return atom;
  return {};
}

}  // namespace orva::platform::container
