// Builds QuickTime atoms byte by byte, for crafted movies that no tool writes: nested atoms whose
// sizes are computed when they end, or stated wrongly on purpose. Fields are big-endian. A test
// comments every field it writes, so the bytes of a crafted case can be read in its source.
//
//   AtomBuilder b;
//   b.begin("elst").fullHeader(0, 0)  // version 0, no flags
//       .u32(1)                        // entry count
//       .u32(600).s32(-1).u32(0x00010000)  // duration, media time (empty), rate 1.0
//    .end();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orva::test {

class AtomBuilder {
 public:
  AtomBuilder& u8(uint8_t value);
  AtomBuilder& u16(uint16_t value);
  AtomBuilder& u24(uint32_t value);
  AtomBuilder& u32(uint32_t value);
  AtomBuilder& u64(uint64_t value);
  AtomBuilder& s32(int32_t value) { return u32(uint32_t(value)); }
  AtomBuilder& s64(int64_t value) { return u64(uint64_t(value)); }
  AtomBuilder& fourCC(const char (&code)[5]);
  AtomBuilder& bytes(std::span<const uint8_t> data);
  AtomBuilder& zeros(size_t count);
  // The version byte and 24 flag bits that begin a full atom.
  AtomBuilder& fullHeader(uint8_t version, uint32_t flags) { return u8(version).u24(flags); }

  // Opens an atom with a 32-bit size, filled in by end().
  AtomBuilder& begin(const char (&type)[5]);
  // Opens an atom with size 1 and a 64-bit size after the type, filled in by end().
  AtomBuilder& beginLarge(const char (&type)[5]);
  // Opens an atom of size 0 ("to the end of the file"); end() leaves the 0 in place.
  AtomBuilder& beginToEnd(const char (&type)[5]);
  // Closes the innermost open atom, writing its real size.
  AtomBuilder& end();
  // Closes the innermost open atom, writing statedSize as its size instead of the real one (in the
  // 64-bit field for an atom opened with beginLarge).
  AtomBuilder& endWithSize(uint64_t statedSize);
  // A whole atom of the given type around payload.
  AtomBuilder& atom(const char (&type)[5], std::span<const uint8_t> payload);

  size_t size() const { return bytes_.size(); }
  // The bytes built; throws std::logic_error while an atom is still open (a bug in the test).
  const std::vector<uint8_t>& build() const;

 private:
  enum class SizeForm { compact, large, toEnd };
  struct OpenAtom {
    size_t start = 0;
    SizeForm form = SizeForm::compact;
  };
  AtomBuilder& open(const char (&type)[5], SizeForm form);

  std::vector<uint8_t> bytes_;
  std::vector<OpenAtom> open_;
};

// Overwrites the big-endian 32-bit field at offset at of bytes already built: a size or a format
// changed after the fact.
void overwriteU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace orva::test
