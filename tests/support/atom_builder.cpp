/*
 * Appends big-endian fields to one growing buffer and fills in atom sizes afterwards. Opening an
 * atom writes a provisional size and pushes its start onto a stack; closing pops the innermost one
 * and patches its size field in place, so nested atoms must close in reverse order. Finished bytes
 * can be taken only once that stack is empty.
 */
#include "atom_builder.h"

#include <stdexcept>

namespace orva::test {
namespace {

// Overwrites width bytes that must already exist: nothing here grows out. A value too wide for the
// field loses its high bytes.
void putBigEndian(std::vector<uint8_t>& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
}

}  // namespace

void overwriteU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { putBigEndian(bytes, at, value, 4); }

AtomBuilder& AtomBuilder::u8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

AtomBuilder& AtomBuilder::u16(uint16_t value) { return u8(uint8_t(value >> 8)).u8(uint8_t(value)); }
AtomBuilder& AtomBuilder::u24(uint32_t value) { return u8(uint8_t(value >> 16)).u16(uint16_t(value)); }
AtomBuilder& AtomBuilder::u32(uint32_t value) { return u16(uint16_t(value >> 16)).u16(uint16_t(value)); }
AtomBuilder& AtomBuilder::u64(uint64_t value) { return u32(uint32_t(value >> 32)).u32(uint32_t(value)); }

AtomBuilder& AtomBuilder::fourCC(const char (&code)[5]) {
  for (int i = 0; i < 4; ++i) u8(uint8_t(code[i]));
  return *this;
}

AtomBuilder& AtomBuilder::bytes(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

AtomBuilder& AtomBuilder::zeros(size_t count) {
  bytes_.resize(bytes_.size() + count, 0);
  return *this;
}

AtomBuilder& AtomBuilder::open(const char (&type)[5], SizeForm form) {
  // The start is taken before the header is written, so the size computed later includes the
  // header.
  open_.push_back({bytes_.size(), form});
  u32(form == SizeForm::large ? 1 : 0);  // size, or 1: a 64-bit size follows the type
  fourCC(type);
  if (form == SizeForm::large) u64(0);  // 64-bit size
  return *this;
}

AtomBuilder& AtomBuilder::begin(const char (&type)[5]) { return open(type, SizeForm::compact); }
AtomBuilder& AtomBuilder::beginLarge(const char (&type)[5]) { return open(type, SizeForm::large); }
AtomBuilder& AtomBuilder::beginToEnd(const char (&type)[5]) { return open(type, SizeForm::toEnd); }

AtomBuilder& AtomBuilder::end() {
  if (open_.empty()) throw std::logic_error("AtomBuilder::end without an open atom");
  // For example, an atom begun at offset 0 with one fourCC inside ends at 12: size 4, type 4,
  // payload 4.
  return endWithSize(bytes_.size() - open_.back().start);
}

AtomBuilder& AtomBuilder::endWithSize(uint64_t statedSize) {
  if (open_.empty()) throw std::logic_error("AtomBuilder::endWithSize without an open atom");
  const OpenAtom atom = open_.back();
  open_.pop_back();
  switch (atom.form) {
    case SizeForm::compact: putBigEndian(bytes_, atom.start, statedSize, 4); break;
    // The 64-bit size sits after the 4-byte size field, which keeps its 1, and the 4-byte type.
    case SizeForm::large: putBigEndian(bytes_, atom.start + 8, statedSize, 8); break;
    case SizeForm::toEnd: break;
  }
  return *this;
}

AtomBuilder& AtomBuilder::atom(const char (&type)[5], std::span<const uint8_t> payload) {
  return begin(type).bytes(payload).end();
}

const std::vector<uint8_t>& AtomBuilder::build() const {
  if (!open_.empty()) throw std::logic_error("AtomBuilder::build with an atom still open");
  // This refers to the builder's own buffer, so it must not outlive the builder, and later appends
  // change it.
  return bytes_;
}

}  // namespace orva::test
