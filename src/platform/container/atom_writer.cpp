#include "platform/container/atom_writer.h"

#include <cassert>

namespace orva::platform::container {

void patchBigEndian(std::span<uint8_t> at, uint64_t value) {
  for (size_t i = 0; i < at.size(); ++i) at[i] = uint8_t(value >> (8 * (at.size() - 1 - i)));
}

bool AtomWriter::roomFor(size_t count) {
  if (!ok_) return false;
  if (open_.empty()) return true;
  // The outermost open atom holds every inner one, so it is the only one to measure.
  const uint64_t outerSize = bytes_.size() - open_.front();
  if (count > largestAtomSize_ || outerSize > largestAtomSize_ - count) {
    ok_ = false;
    return false;
  }
  return true;
}

void AtomWriter::put(uint64_t value, int width) {
  if (!roomFor(size_t(width))) return;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) bytes_.push_back(uint8_t(value >> shift));
}

AtomWriter& AtomWriter::u8(uint8_t value) {
  put(value, 1);
  return *this;
}

AtomWriter& AtomWriter::u16(uint16_t value) {
  put(value, 2);
  return *this;
}

AtomWriter& AtomWriter::u24(uint32_t value) {
  put(value & 0xFFFFFF, 3);
  return *this;
}

AtomWriter& AtomWriter::u32(uint32_t value) {
  put(value, 4);
  return *this;
}

AtomWriter& AtomWriter::u64(uint64_t value) {
  put(value, 8);
  return *this;
}

AtomWriter& AtomWriter::bytes(std::span<const uint8_t> data) {
  if (roomFor(data.size())) bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

AtomWriter& AtomWriter::zeros(size_t count) {
  if (roomFor(count)) bytes_.resize(bytes_.size() + count, 0);
  return *this;
}

AtomWriter& AtomWriter::begin(FourCC type) {
  // The start is pushed even when the writer has failed, so that begin and end stay paired.
  open_.push_back(bytes_.size());
  u32(0);  // size, patched by end()
  fourCC(type);
  return *this;
}

AtomWriter& AtomWriter::end() {
  assert(!open_.empty() && "AtomWriter::end with no atom open");
  if (open_.empty()) {
    ok_ = false;
    return *this;
  }
  const size_t start = open_.back();
  open_.pop_back();
  if (!ok_) return *this;
  // roomFor kept every atom within largestAtomSize_, which is at most a 32-bit size.
  patchBigEndian(std::span(bytes_).subspan(start, 4), bytes_.size() - start);
  return *this;
}

Result AtomWriter::take(std::vector<uint8_t>& out) {
  assert(open_.empty() && "AtomWriter::take with an atom still open");
  out.clear();
  if (!open_.empty() || !ok_) return Result::malformed;
  out = std::move(bytes_);
  bytes_.clear();
  return Result::ok;
}

}  // namespace orva::platform::container
