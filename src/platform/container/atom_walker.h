// Atom headers and the walk over the children of an atom, the one way the platform reads a list
// of atoms: a container's children, a sample description's extension atoms and the children of a
// "wave" atom. A child never runs past its parent, and no level may hold more than
// kMaxAtomsPerContainer atoms, so a file of tiny atoms costs neither memory nor time out of
// proportion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/container/byte_reader.h"
#include "platform/container/container_types.h"

namespace orva::platform::container {

// Far more than any real movie has at one level (one per track in a movie atom is the most that
// real files need), and few enough that walking a level of empty atoms stays cheap.
constexpr uint32_t kMaxAtomsPerContainer = 10000;

// A header with a 32-bit size; one with a 64-bit size has 8 bytes more.
constexpr size_t kAtomHeaderSize = 8;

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
bool decodeAtomHeader(std::span<const uint8_t> head, uint64_t spaceLeft, AtomPlace place, AtomHeader& header);

struct Atom {
  FourCC type = 0;
  std::span<const uint8_t> payload;  // the bytes after the header, up to the atom's end
  std::span<const uint8_t> whole;    // the atom, header included
};

// Where a list of child atoms may end besides where its bytes end.
enum class ListEnd {
  bytes,       // only there: any other header that is not an atom is malformed
  terminator,  // also at a terminator, a header of size 0 or of type 0: sample description
               // extensions and the children of a "wave" atom end so in QuickTime's own files
};

enum class AtomStep {
  atom,        // the next child atom
  terminator,  // a terminator (ListEnd::terminator only), walked over
  end,         // no bytes left
  malformed,   // a header cut short, a size below the header's or past the bytes left, or more
               // than kMaxAtomsPerContainer atoms
};

// The child atoms of a payload one at a time, read through a reader bounded to the payload.
class ChildAtoms {
 public:
  explicit ChildAtoms(std::span<const uint8_t> payload, ListEnd listEnd = ListEnd::bytes)
      : reader_(payload), listEnd_(listEnd) {}

  // The next step of the walk; after anything but atom the walk is over.
  AtomStep next(Atom& atom);
  // Bytes walked so far: the atoms taken, and a terminator. After malformed, where the bytes that
  // are not an atom begin.
  size_t position() const { return reader_.position(); }

 private:
  ByteReader reader_;
  ListEnd listEnd_;
  uint32_t count_ = 0;
};

// Calls visit(atom) for each child atom of a container's payload in order. A non-zero result of
// visit stops the walk and is returned. Result::malformed when a child's header is malformed or
// runs past the payload, when bytes too few for a header are left over, or when there are more
// than kMaxAtomsPerContainer children.
template <typename Visit>
Result forEachChildAtom(std::span<const uint8_t> payload, Visit&& visit) {
  ChildAtoms children(payload);
  Atom atom;
  for (;;) {
    switch (children.next(atom)) {
      case AtomStep::atom:
        if (const Result result = visit(atom); result != Result::ok) return result;
        break;
      case AtomStep::end: return Result::ok;
      case AtomStep::terminator:
      case AtomStep::malformed: return Result::malformed;
    }
  }
}

// The first child atom of that type, walking as ChildAtoms does (a malformed header ends the
// search); nullopt when there is none.
std::optional<Atom> findChildAtom(std::span<const uint8_t> payload, FourCC type, ListEnd listEnd);
// The same atom's payload, or an empty span when there is none.
std::span<const uint8_t> findChildPayload(std::span<const uint8_t> payload, FourCC type, ListEnd listEnd);

}  // namespace orva::platform::container
