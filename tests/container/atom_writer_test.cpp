// AtomWriter: big-endian fields, nested atoms whose sizes are patched when they end (read back by
// our own atom walk), the size limit that refuses instead of truncating, and the bugs of a caller
// that leaves an atom open or closes one too many.
#include <gtest/gtest.h>

#include <vector>

#include "platform/container/atom_walker.h"
#include "platform/container/atom_writer.h"

namespace orva::test {
namespace {

using namespace platform::container;

TEST(AtomWriterTest, FieldsAreBigEndian) {
  AtomWriter w;
  const uint8_t data[] = {0xAB, 0xCD};
  w.u8(0x01)
      .u16(0x0203)
      .u24(0x040506)
      .u32(0x0708090A)
      .u64(0x0B0C0D0E0F101112)
      .s16(-2)
      .s32(-1)
      .s64(-3)
      .fixed(0x00018000)  // 1.5
      .fourCC(fourCC("mp4v"))
      .bytes(data)
      .zeros(3)
      .versionAndFlags(1, 0x000F0E);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(w.take(bytes), Result::ok);
  const std::vector<uint8_t> expected = {0x01,                                            // u8
                                         0x02, 0x03,                                      // u16
                                         0x04, 0x05, 0x06,                                // u24
                                         0x07, 0x08, 0x09, 0x0A,                          // u32
                                         0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,  // u64
                                         0xFF, 0xFE,                                      // s16 -2
                                         0xFF, 0xFF, 0xFF, 0xFF,                          // s32 -1
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD,  // s64 -3
                                         0x00, 0x01, 0x80, 0x00,                          // fixed 1.5
                                         'm',  'p',  '4',  'v',                           // fourCC
                                         0xAB, 0xCD,                                      // bytes
                                         0,    0,    0,                                   // zeros
                                         0x01, 0x00, 0x0F, 0x0E};                         // version 1, flags 0x000F0E
  EXPECT_EQ(bytes, expected);
}

TEST(AtomWriterTest, NestedSizesArePatchedWhenAtomsEnd) {
  AtomWriter w;
  w.begin(fourCC("moov"));
  EXPECT_EQ(w.depth(), 1u);
  w.begin(fourCC("mvhd")).u32(7).end();  // 12 bytes
  w.begin(fourCC("trak"));
  w.begin(fourCC("tkhd")).zeros(5).end();                     // 13 bytes
  w.begin(fourCC("edts")).begin(fourCC("elst")).end().end();  // 16 bytes, an empty atom inside
  EXPECT_EQ(w.depth(), 2u);
  w.end();  // trak: 8 + 13 + 16 = 37 bytes
  w.end();  // moov: 8 + 12 + 37 = 57 bytes
  EXPECT_EQ(w.depth(), 0u);
  // Bytes after the atom, outside any atom, are left alone.
  w.u8(0x55);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(w.take(bytes), Result::ok);
  ASSERT_EQ(bytes.size(), 58u);
  const std::vector<uint8_t> head = {0, 0, 0, 57, 'm', 'o', 'o', 'v', 0,   0,   0, 12, 'm', 'v', 'h', 'd', 0,   0,
                                     0, 7, 0, 0,  0,   37,  't', 'r', 'a', 'k', 0, 0,  0,   13,  't', 'k', 'h', 'd'};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(head.size())), head);
  EXPECT_EQ(bytes.back(), 0x55);

  // Our reader's walk agrees on every level.
  std::vector<std::pair<FourCC, size_t>> seen;
  const std::span<const uint8_t> file(bytes.data(), 57);
  ASSERT_EQ(forEachChildAtom(file,
                             [&](const Atom& moov) {
                               seen.emplace_back(moov.type, moov.payload.size());
                               return forEachChildAtom(moov.payload, [&](const Atom& child) {
                                 seen.emplace_back(child.type, child.payload.size());
                                 if (child.type != fourCC("trak")) return Result::ok;
                                 return forEachChildAtom(child.payload, [&](const Atom& grandChild) {
                                   seen.emplace_back(grandChild.type, grandChild.payload.size());
                                   return Result::ok;
                                 });
                               });
                             }),
            Result::ok);
  const std::vector<std::pair<FourCC, size_t>> expected = {
      {fourCC("moov"), 49}, {fourCC("mvhd"), 4}, {fourCC("trak"), 29}, {fourCC("tkhd"), 5}, {fourCC("edts"), 8}};
  EXPECT_EQ(seen, expected);
}

TEST(AtomWriterTest, AnAtomPastTheLimitIsRefusedNotTruncated) {
  // The outermost atom counts every byte of the atoms inside it.
  AtomWriter w(32);
  w.begin(fourCC("moov")).begin(fourCC("trak")).zeros(16).end();  // moov is 8 + 24 = 32 bytes: at the limit
  EXPECT_TRUE(w.ok());
  w.u8(1);  // 33
  EXPECT_FALSE(w.ok());
  const size_t sizeAtFailure = w.size();
  w.zeros(1000).begin(fourCC("free")).end();
  EXPECT_EQ(w.size(), sizeAtFailure) << "nothing more is written once the writer failed";
  w.end();
  EXPECT_EQ(w.depth(), 0u) << "begin and end stay paired after the failure";
  std::vector<uint8_t> bytes = {9};
  EXPECT_EQ(w.take(bytes), Result::malformed);
  EXPECT_TRUE(bytes.empty());

  // A single write larger than the limit fails the same way, without wrapping around.
  AtomWriter big(32);
  big.begin(fourCC("mdat")).zeros(~size_t(0) - 4);
  EXPECT_FALSE(big.ok());
  EXPECT_EQ(big.size(), 8u);

  // The default limit is the largest 32-bit size.
  EXPECT_EQ(AtomWriter::kLargestAtomSize, 0xFFFFFFFFu);
  EXPECT_TRUE(AtomWriter(uint64_t(1) << 40).begin(fourCC("moov")).zeros(4).end().ok());
}

TEST(AtomWriterDeathTest, TakingTheBytesWithAnAtomOpenIsABug) {
  AtomWriter w;
  w.begin(fourCC("moov")).begin(fourCC("trak")).end();
  ASSERT_EQ(w.depth(), 1u);
  std::vector<uint8_t> bytes;
  Result result = Result::ok;
  // Builds with assertions stop here; without them the bytes are refused.
  EXPECT_DEBUG_DEATH(result = w.take(bytes), "atom still open");
#ifdef NDEBUG
  EXPECT_EQ(result, Result::malformed);
  EXPECT_TRUE(bytes.empty());
#endif
  (void)result;
}

TEST(AtomWriterDeathTest, EndingWithNoAtomOpenIsABug) {
  AtomWriter w;
  w.begin(fourCC("free")).end();
  EXPECT_DEBUG_DEATH(w.end(), "no atom open");
#ifdef NDEBUG
  EXPECT_FALSE(w.ok());
  std::vector<uint8_t> bytes;
  EXPECT_EQ(w.take(bytes), Result::malformed);
#endif
}

}  // namespace
}  // namespace orva::test
