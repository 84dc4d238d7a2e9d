// Big-endian writes into a growing byte buffer, and atoms whose sizes are filled in when they end:
// begin() writes a placeholder size, end() patches it, and a stack keeps the atoms still open.
// Taking the bytes while an atom is open is a bug in the caller. No atom may grow past the largest
// 32-bit size (or the limit given): the writer then stops writing, stays failed, and take() refuses
// the bytes, so an oversized atom is never truncated into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/container/container_types.h"

namespace orva::platform::container {

// Writes value big-endian into the bytes of at (its low at.size() bytes): a field of bytes
// already made, such as an atom's size.
void patchBigEndian(std::span<uint8_t> at, uint64_t value);

class AtomWriter {
 public:
  static constexpr uint64_t kLargestAtomSize = std::numeric_limits<uint32_t>::max();

  // largestAtomSize: the size no open atom may pass, at most kLargestAtomSize (tests give a small
  // one to reach the limit).
  explicit AtomWriter(uint64_t largestAtomSize = kLargestAtomSize)
      : largestAtomSize_(largestAtomSize < kLargestAtomSize ? largestAtomSize : kLargestAtomSize) {}

  // Each write appends; they throw std::bad_alloc when memory runs out.
  AtomWriter& u8(uint8_t value);
  AtomWriter& u16(uint16_t value);
  AtomWriter& u24(uint32_t value);
  AtomWriter& u32(uint32_t value);
  AtomWriter& u64(uint64_t value);
  AtomWriter& s16(int16_t value) { return u16(uint16_t(value)); }
  AtomWriter& s32(int32_t value) { return u32(uint32_t(value)); }
  AtomWriter& s64(int64_t value) { return u64(uint64_t(value)); }
  AtomWriter& fixed(Fixed value) { return s32(value); }
  AtomWriter& fourCC(FourCC code) { return u32(code); }
  AtomWriter& bytes(std::span<const uint8_t> data);
  AtomWriter& zeros(size_t count);
  // The version byte and 24 flag bits that begin a full atom.
  AtomWriter& versionAndFlags(uint8_t version, uint32_t flags) { return u8(version).u24(flags); }

  // Opens an atom: a placeholder 32-bit size and its type.
  AtomWriter& begin(FourCC type);
  // Closes the innermost open atom, patching its size. Closing with none open is a bug.
  AtomWriter& end();

  size_t depth() const { return open_.size(); }  // atoms open now
  size_t size() const { return bytes_.size(); }
  // False once an atom would have grown past the largest size, or end() found no atom open.
  bool ok() const { return ok_; }

  // Moves the bytes written into out. Result::malformed (out left empty) when the writer failed;
  // an atom still open is a bug that asserts, and without assertions is refused the same way.
  Result take(std::vector<uint8_t>& out);

 private:
  // False (and failed) when count more bytes would take the outermost open atom past the limit.
  bool roomFor(size_t count);
  void put(uint64_t value, int width);

  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;  // where each open atom starts, outermost first
  uint64_t largestAtomSize_;
  bool ok_ = true;
};

}  // namespace orva::platform::container
