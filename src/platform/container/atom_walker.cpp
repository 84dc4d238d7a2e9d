/*
 * Decodes atom headers and steps through sibling atoms in a byte range. ChildAtoms::next takes one
 * atom per call, checking its header against the bytes left before the reader moves. The find
 * functions repeat that step until a type matches and return views into the caller's bytes, so
 * those bytes must outlive the result.
 */
#include "platform/container/atom_walker.h"

namespace orva::platform::container {
namespace {

// A tail shorter than 8 bytes reads as zeros, so ok() is what keeps it from passing as a
// terminator.
bool isTerminator(std::span<const uint8_t> head) {
  ByteReader reader(head);
  const uint32_t size = reader.u32();
  const FourCC type = reader.fourCC();
  return reader.ok() && (size == 0 || type == 0);
}

}  // namespace

bool decodeAtomHeader(std::span<const uint8_t> head, uint64_t spaceLeft, AtomPlace place, AtomHeader& header) {
  ByteReader reader(head);
  const uint32_t size32 = reader.u32();
  header.type = reader.fourCC();
  header.headerSize = kAtomHeaderSize;
  if (size32 == 1) {
    header.size = reader.u64();
    header.headerSize = kAtomHeaderSize + 8;
  } else if (size32 == 0) {
    if (place != AtomPlace::topLevel) return false;
    header.size = spaceLeft;
  } else {
    header.size = size32;
  }
  // One test catches the short reads above and keeps the header within the atom: a 64-bit size of
  // 12 fails against its 16-byte header.
  return reader.ok() && header.size >= header.headerSize && header.size <= spaceLeft;
}

AtomStep ChildAtoms::next(Atom& atom) {
  if (reader_.remaining() == 0) return AtomStep::end;
  const auto rest = reader_.rest();
  if (listEnd_ == ListEnd::terminator && isTerminator(rest)) {
    reader_.skip(kAtomHeaderSize);
    return AtomStep::terminator;
  }
  if (++count_ > kMaxAtomsPerContainer) return AtomStep::malformed;
  AtomHeader header;
  // Once this passes, the size fits in rest, so the read and the subspan below stay in range.
  if (!decodeAtomHeader(rest, rest.size(), AtomPlace::insideContainer, header)) return AtomStep::malformed;
  atom.type = header.type;
  atom.whole = reader_.bytes(header.size);
  atom.payload = atom.whole.subspan(header.headerSize);
  return AtomStep::atom;
}

std::optional<Atom> findChildAtom(std::span<const uint8_t> payload, FourCC type, ListEnd listEnd) {
  ChildAtoms children(payload, listEnd);
  Atom atom;
  while (children.next(atom) == AtomStep::atom)
    if (atom.type == type) return atom;
  return std::nullopt;
}

std::span<const uint8_t> findChildPayload(std::span<const uint8_t> payload, FourCC type, ListEnd listEnd) {
  const auto atom = findChildAtom(payload, type, listEnd);
  return atom ? atom->payload : std::span<const uint8_t>();
}

}  // namespace orva::platform::container
