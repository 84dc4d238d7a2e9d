// Sound descriptions: the host layout made from raw entries of every version, the packet
// geometry with its fallbacks and refusals, and the copy of the "wave" extension.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>

#include "atom_builder.h"
#include "platform/container/byte_reader.h"
#include "platform/formats/sound_descriptions.h"
#include "platform/movie/format_results.h"
#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/operation.h"
#include "sound_movie.h"
#include "test_paths.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;
namespace layout = pf::formats::sound_layout;
using pf::formats::sound_layout::readHost;

// The four extra fields of a version 1 entry, in the order they are stored, so a braced list such
// as {64, 34, 34, 2} reads as 64 frames in a 34-byte packet. Handing one to entry() is what turns
// the entry into version 1; {0, 0, 0, 0} still does so, which the fallback cases rely on.
struct Version1Fields {
  uint32_t samplesPerPacket, bytesPerPacket, bytesPerFrame, bytesPerSample;
};

// A version 0 or 1 entry; every field as the QuickTime file format lays it out.
std::vector<uint8_t> entry(const char (&format)[5], int16_t channels, int16_t bits, int16_t compressionId,
                           uint32_t rate, std::optional<Version1Fields> v1 = std::nullopt,
                           std::span<const uint8_t> extensions = {}) {
  // The atom header and version 0 fields take 36 bytes: version at offset 16, channels at 24, rate
  // at 32. Tests that cut or patch an entry by offset depend on this layout.
  AtomBuilder b;
  b.begin(format)
      .zeros(6)
      .u16(1)  // reserved, data reference index
      .u16(v1 ? 1 : 0)
      .u16(0)
      .u32(0)  // version, revision, vendor
      .u16(uint16_t(channels))
      .u16(uint16_t(bits))
      .u16(uint16_t(compressionId))
      .u16(0)      // packet size 0
      .u32(rate);  // unsigned 16.16
  // Adds 16 bytes, so the fixed part of a version 1 entry ends at offset 52 and the extensions
  // begin there; without them the extensions begin at 36.
  if (v1) b.u32(v1->samplesPerPacket).u32(v1->bytesPerPacket).u32(v1->bytesPerFrame).u32(v1->bytesPerSample);
  b.bytes(extensions).end();
  return b.build();
}

// A version 2 entry: the version 0 fields hold fixed values, the real ones follow.
std::vector<uint8_t> entry2(const char (&format)[5], double rate, uint32_t channels, uint32_t bits, uint32_t flags,
                            uint32_t bytesPerPacket, uint32_t framesPerPacket, uint32_t marker = 0x7F000000,
                            std::span<const uint8_t> extensions = {}) {
  // The fixed part comes to 72 bytes, the value also stored in its own size field, and extensions
  // start right after it. The marker is a parameter only so that a test can write a wrong one.
  AtomBuilder b;
  b.begin(format)
      .zeros(6)
      .u16(1)  // reserved, data reference index
      .u16(2)
      .u16(0)
      .u32(0)  // version 2, revision, vendor
      .u16(3)
      .u16(16)
      .u16(0xFFFE)
      .u16(0)                              // always 3, 16, -2, 0
      .u32(0x00010000)                     // always 65536
      .u32(72)                             // size of the fixed fields
      .u64(std::bit_cast<uint64_t>(rate))  // rate, float64
      .u32(channels)
      .u32(marker)  // channels, always 0x7F000000
      .u32(bits)
      .u32(flags)  // bits per channel, format flags
      .u32(bytesPerPacket)
      .u32(framesPerPacket)
      .bytes(extensions)
      .end();
  return b.build();
}

// The descriptor lengths nest: the inner one is 13 fixed bytes + 2 + 2 = 17, and the outer one is
// 3 + (2 + 17) + 3 = 25. Changing the specific info means changing both. The whole atom is 8 + 4 +
// 2 + 25 = 39 bytes.
std::vector<uint8_t> esdsAtom() {
  AtomBuilder b;
  b.begin("esds")
      .fullHeader(0, 0)
      .u8(0x03)
      .u8(25)
      .u16(1)
      .u8(0)  // ES_Descriptor, 1-byte length, ES_ID 1, flags 0
      .u8(0x04)
      .u8(17)
      .u8(0x40)
      .u8(0x15)  // DecoderConfig: AAC, audio stream
      .u24(0)
      .u32(128000)
      .u32(128000)  // buffer size, max and average bit rate
      .u8(0x05)
      .u8(2)
      .u8(0x11)
      .u8(0x90)  // DecoderSpecificInfo: AAC LC, 48 kHz, stereo
      .u8(0x06)
      .u8(1)
      .u8(0x02)  // SLConfig predefined 2
      .end();
  return b.build();
}

// wave { frma 'mp4a', mp4a stub, esds, terminator }, as FFmpeg writes it.
std::vector<uint8_t> waveAtom(bool terminator) {
  // With the terminator the atom is 8 + 12 + 12 + 39 + 8 = 79 bytes, without it 71. The terminator
  // sits inside the wave, so it counts towards the wave's size.
  AtomBuilder b;
  b.begin("wave");
  b.begin("frma").fourCC("mp4a").end();
  b.begin("mp4a").u32(0).end();  // 12-byte stub
  b.bytes(esdsAtom());
  if (terminator) b.u32(8).u32(0);  // size 8, type 0
  b.end();
  return b.build();
}

// A wave whose QDCA atom carries the packet geometry itself: 2048 frames in 278 bytes. These are
// the same numbers as in the QDM2 case with filled version 1 fields, so both routes must give one
// result.
std::vector<uint8_t> qdcaWave() {
  AtomBuilder b;
  b.begin("wave");
  b.begin("frma").fourCC("QDM2").end();
  b.begin("QDCA")
      .u32(1)
      .u32(1)
      .u32(22050)
      .u32(24000)  // version, channels, rate, bit rate
      .u32(2048)
      .u32(128)
      .u32(278)
      .end();  // block, frame and packet size
  b.u32(8).u32(0);
  b.end();
  return b.build();
}

// Starts the client layer before each test and stops it afterwards. GoogleTest calls TearDown even
// when the assertion in SetUp fails, so the stop has to cope with a start that did not succeed.
class SoundDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pf::startClientLayer(0), pf::err::noErr); }
  void TearDown() override { pf::stopClientLayer(); }
};

// One row of the geometry table. The trailing fields have defaults so that a refused row can end
// after its two result codes; those defaults are not compared. A hostFormat of 0 means that the
// format stored in the entry is expected unchanged.
struct GeometryCase {
  const char* name;
  std::vector<uint8_t> entry;
  pf::OSErr hostResult;      // of formats::makeHostSoundDescription
  pf::OSErr geometryResult;  // of soundGeometry on the host layout (or on the entry when the host fails)
  pf::FourCC hostFormat = 0;
  bool onePacketPerSample = false;
  uint32_t framesPerPacket = 0, bytesPerPacket = 0, bitsPerSample = 0;
  bool littleEndian = false;
};

// Runs each entry through both steps, raw entry to host layout and host layout to geometry. The
// rows fall into groups: formats with a fixed packet shape, formats that need the version 1
// fields, compression ID -2 or MPEG-4 audio where each sample is one packet of varying size
// (bytesPerPacket 0), and version 2 entries.
TEST_F(SoundDescriptionTest, HostLayoutAndGeometryOfEveryVersion) {
  const std::vector<uint8_t> wave = waveAtom(true);
  const std::vector<uint8_t> qdca = qdcaWave();
  const std::vector<uint8_t> esds = esdsAtom();
  // Packet bytes cover all channels: stereo ima4 is 2 * 34 = 68 bytes for 64 frames, and stereo
  // MAC6 is 2 * 1 = 2 bytes for 6. For in24 the format decides the width, so a stored sample size
  // of 16 still gives 24 bits and 2 * 3 = 6 bytes. In the lpcm flags, 0x1 is float, 0x2
  // big-endian, 0x4 signed integer, 0x8 packed and 0x20 non-interleaved.
  const GeometryCase cases[] = {
      {"v0 ima4 stereo", entry("ima4", 2, 16, 0, 0x56220000), 0, 0, pf::fourCC("ima4"), false, 64, 68, 16, false},
      {"v1 ima4 as FFmpeg writes it (64/0/0/2)", entry("ima4", 2, 16, -2, 0xBB800000, Version1Fields{64, 0, 0, 2}), 0,
       0, pf::fourCC("ima4"), false, 64, 68, 16, false},
      {"v0 MAC3 mono", entry("MAC3", 1, 8, -1, 0x56220000), 0, 0, pf::fourCC("MAC3"), false, 6, 2, 8, false},
      {"v0 MAC6 stereo", entry("MAC6", 2, 8, -1, 0x56220000), 0, 0, pf::fourCC("MAC6"), false, 6, 2, 8, false},
      {"v0 GSM", entry("agsm", 1, 16, 0, 0x1F400000), 0, 0, pf::fourCC("agsm"), false, 160, 33, 16, false},
      {"v1 8-bit twos, all four fields zero", entry("twos", 1, 8, 0, 0x2B110000, Version1Fields{0, 0, 0, 0}), 0, 0,
       pf::fourCC("twos"), false, 1, 1, 8, false},
      {"v1 in24 with sample size 16 (FFmpeg)", entry("in24", 2, 16, 0, 0xAC440000, Version1Fields{1, 3, 6, 2}), 0, 0,
       pf::fourCC("in24"), false, 1, 6, 24, false},
      {"v0 sowt 16-bit stereo", entry("sowt", 2, 16, 0, 0xAC440000), 0, 0, pf::fourCC("sowt"), false, 1, 4, 16, true},
      {"v1 QDM2 from its fields", entry("QDM2", 1, 16, 0, 0x56220000, Version1Fields{2048, 278, 278, 2}), 0, 0,
       pf::fourCC("QDM2"), false, 2048, 278, 16, false},
      {"v1 QDM2, zero fields, geometry from QDCA",
       entry("QDM2", 1, 16, 0, 0x56220000, Version1Fields{0, 0, 0, 0}, qdca), 0, 0, pf::fourCC("QDM2"), false, 2048,
       278, 16, false},
      {"v1 QDM2, zero fields, no QDCA", entry("QDM2", 1, 16, 0, 0x56220000, Version1Fields{0, 0, 0, 0}), 0,
       pf::err::badFormat},
      {"v1 QDM2, huge frames per packet", entry("QDM2", 1, 16, 0, 0x56220000, Version1Fields{0x7FFFFFFF, 278, 278, 2}),
       0, pf::err::badFormat},
      {"v1 Qclp fixed packets", entry("Qclp", 1, 16, 0, 0x3E800000, Version1Fields{160, 35, 35, 2}), 0, 0,
       pf::fourCC("Qclp"), false, 160, 35, 16, false},
      {"v1 Qclp, compression ID -2", entry("Qclp", 1, 16, -2, 0x3E800000, Version1Fields{160, 0, 0, 2}), 0, 0,
       pf::fourCC("Qclp"), true, 160, 0, 16, false},
      {"v0 mp4a with esds beside", entry("mp4a", 2, 16, 0, 0x7D000000, std::nullopt, esds), 0, 0, pf::fourCC("mp4a"),
       true, 1024, 0, 16, false},
      {"v1 unknown codec, compression ID -2", entry("zzzz", 2, 16, -2, 0xAC440000, Version1Fields{1024, 0, 0, 2}), 0, 0,
       pf::fourCC("zzzz"), true, 1024, 0, 16, false},
      {"v0 unknown codec", entry("zzzz", 2, 16, 0, 0xAC440000), 0, pf::err::badFormat},
      {"zero channels", entry("twos", 0, 16, 0, 0xAC440000), 0, pf::err::badFormat},
      {"zero rate", entry("ima4", 1, 16, 0, 0), 0, pf::err::badFormat},
      {"12-bit twos", entry("twos", 1, 12, 0, 0xAC440000), 0, pf::err::badFormat},
      {"v2 lpcm 24-bit little-endian at 48 kHz", entry2("lpcm", 48000.0, 2, 24, 0xC, 6, 1), 0, 0, pf::fourCC("in24"),
       false, 1, 6, 24, true},
      {"v2 lpcm 16-bit little-endian", entry2("lpcm", 22050.0, 1, 16, 0xC, 2, 1), 0, 0, pf::fourCC("sowt"), false, 1, 2,
       16, true},
      {"v2 lpcm float32 big-endian", entry2("lpcm", 44100.0, 1, 32, 0xB, 4, 1), 0, 0, pf::fourCC("fl32"), false, 1, 4,
       32, false},
      {"v2 lpcm non-interleaved", entry2("lpcm", 44100.0, 2, 16, 0x2C, 2, 1), pf::err::badFormat, pf::err::badFormat},
      {"v2 lpcm at 96 kHz (rate beyond 16.16)", entry2("lpcm", 96000.0, 1, 24, 0xC, 3, 1), 0, 0, pf::fourCC("in24"),
       false, 1, 3, 24, true},
      {"v2 mp4a with wave", entry2("mp4a", 48000.0, 2, 0, 0, 0, 1024, 0x7F000000, wave), 0, 0, pf::fourCC("mp4a"), true,
       1024, 0, 16, false},
      {"v2 without its marker", entry2("mp4a", 48000.0, 2, 0, 0, 0, 1024, 0), pf::err::badFormat, pf::err::badFormat},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> host;
    // An assertion rather than an expectation, because the steps below read host at fixed offsets
    // and would run past an empty vector.
    ASSERT_EQ(pf::toOSErr(pf::formats::makeHostSoundDescription(c.entry, host)), c.hostResult);
    pf::formats::SoundPacketGeometry g;
    // An entry that is refused a host layout leaves no bytes for soundGeometry to read, so the raw
    // entry is asked instead and has to be refused as well.
    const pf::OSErr geometryResult =
        pf::toOSErr(c.hostResult == 0 ? pf::formats::soundGeometry(host.data(), host.size(), g)
                                      : pf::formats::soundGeometryOfEntry(c.entry, g));
    ASSERT_EQ(geometryResult, c.geometryResult);
    if (c.hostResult == 0) {
      // Host fields are read with readHost, in the machine's byte order, while the raw entry is
      // big-endian and goes through ByteReader. Mixing the two would swap the values on a
      // little-endian machine.
      EXPECT_EQ(readHost<int32_t>(host.data() + layout::kSize), int32_t(host.size()));
      // The format stays, except where a version 2 "lpcm" becomes its classic equivalent.
      const pf::FourCC stored = pf::container::ByteReader(std::span(c.entry).subspan(4)).u32();
      // Rows that expect refused geometry still get a host layout here, and with hostFormat left
      // at 0 they are held to their stored format.
      EXPECT_EQ(readHost<pf::FourCC>(host.data() + layout::kFormat), c.hostFormat ? c.hostFormat : stored);
      EXPECT_EQ(readHost<int16_t>(host.data() + layout::kDataReferenceIndex), 1);
      // Versions 0 and 1 keep to their own layouts and version 2 is rewritten as version 1, so a
      // reader of the host layout never meets a 2.
      EXPECT_LE(readHost<int16_t>(host.data() + layout::kVersion), 1);
    }
    // A refused geometry has been checked by its result code alone; the contents of g are not part
    // of the contract then.
    if (geometryResult != 0) continue;
    EXPECT_EQ(g.onePacketPerSample, c.onePacketPerSample);
    EXPECT_EQ(g.framesPerPacket, c.framesPerPacket);
    EXPECT_EQ(g.bytesPerPacket, c.bytesPerPacket);
    EXPECT_EQ(g.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(g.littleEndian, c.littleEndian);
  }
}

// A rate beyond 16.16 stays exact in the media's geometry; the host layout's field holds 1.0.
TEST_F(SoundDescriptionTest, RatesBeyondFixedPointComeFromTheVersion2Rate) {
  // An unsigned 16.16 field ends just below 65536, so 65536.0 is the first rate that does not fit.
  // The list starts on that boundary and goes on to common high rates.
  for (const double rate : {65536.0, 96000.0, 192000.0, 384000.0}) {
    SCOPED_TRACE(rate);
    const std::vector<uint8_t> stored = entry2("lpcm", rate, 2, 16, 0xC, 4, 1);
    std::vector<uint8_t> host;
    ASSERT_EQ(pf::formats::makeHostSoundDescription(stored, host), pf::formats::Result::ok);
    // 0x00010000 is 1.0 in 16.16, a placeholder and not a usable rate. Code that needs the real
    // rate of such a sound has to take it from the raw entry, as the next call does.
    EXPECT_EQ(readHost<pf::UnsignedFixed>(host.data() + layout::kSampleRate), 0x00010000u);
    pf::formats::SoundPacketGeometry g;
    ASSERT_EQ(pf::formats::soundGeometryOfEntry(stored, g), pf::formats::Result::ok);
    // Exact comparison of doubles is fine here, because the rate is stored as a float64 and these
    // values are whole numbers.
    EXPECT_EQ(g.sampleRate, rate);
  }
  std::vector<uint8_t> host;
  ASSERT_EQ(pf::formats::makeHostSoundDescription(entry2("lpcm", 65535.5, 2, 16, 0xC, 4, 1), host),
            pf::formats::Result::ok);
  // 65535.5 is 0xFFFF with a fraction of one half, 0x8000. The largest rates below the limit
  // therefore keep their fraction and do not become the placeholder.
  EXPECT_EQ(readHost<pf::UnsignedFixed>(host.data() + layout::kSampleRate), 0xFFFF8000u) << "below 65536 Hz: 16.16";
}

// Checks the rewritten fields one by one. For mp4a the stored bit depth of 0 becomes a sample size
// of 16, the compression ID becomes -2 to mark packets of varying size, and the wave is carried
// over unchanged behind the version 1 fields.
TEST_F(SoundDescriptionTest, Version2BecomesVersion1WithTheSameFields) {
  const std::vector<uint8_t> wave = waveAtom(true);
  std::vector<uint8_t> host;
  ASSERT_EQ(pf::formats::makeHostSoundDescription(entry2("mp4a", 48000.0, 2, 0, 0, 0, 1024, 0x7F000000, wave), host),
            pf::formats::Result::ok);
  ASSERT_EQ(host.size(), layout::kVersion1Size + wave.size());
  EXPECT_EQ(readHost<int16_t>(host.data() + layout::kVersion), 1);
  EXPECT_EQ(readHost<int16_t>(host.data() + layout::kChannels), 2);
  EXPECT_EQ(readHost<int16_t>(host.data() + layout::kSampleSize), 16);
  EXPECT_EQ(readHost<int16_t>(host.data() + layout::kCompressionId), -2);
  EXPECT_EQ(readHost<uint32_t>(host.data() + layout::kSampleRate), 0xBB800000u);
  EXPECT_EQ(readHost<uint32_t>(host.data() + layout::kSamplesPerPacket), 1024u);
  EXPECT_EQ(readHost<uint32_t>(host.data() + layout::kBytesPerFrame), 0u);
  EXPECT_TRUE(std::equal(wave.begin(), wave.end(), host.begin() + layout::kVersion1Size));

  // Little-endian 24-bit lpcm: in24 with a wave { frma in24, enda 1, terminator } appended.
  ASSERT_EQ(pf::formats::makeHostSoundDescription(entry2("lpcm", 48000.0, 2, 24, 0xC, 6, 1), host),
            pf::formats::Result::ok);
  // The wave is made by the conversion, since the entry has no extensions. Its enda atom holds 1
  // for little-endian, which the name in24 alone does not say. Its size is 8 + 12 + 10 + 8 = 38
  // bytes.
  AtomBuilder expected;
  expected.begin("wave").begin("frma").fourCC("in24").end().begin("enda").u16(1).end().u32(8).u32(0).end();
  ASSERT_EQ(host.size(), layout::kVersion1Size + expected.size());
  EXPECT_TRUE(std::equal(expected.build().begin(), expected.build().end(), host.begin() + layout::kVersion1Size));
  // In the version 1 fields a packet is counted for one channel, so 24-bit sound has 3 bytes per
  // packet and, with two channels, 6 per frame. SoundPacketGeometry counts the whole packet, hence
  // 6 for the same entry in the geometry table.
  EXPECT_EQ(readHost<uint32_t>(host.data() + layout::kBytesPerPacket), 3u);
  EXPECT_EQ(readHost<uint32_t>(host.data() + layout::kBytesPerFrame), 6u);
}

TEST_F(SoundDescriptionTest, EntriesThatDoNotHoldTheirFieldsAreRefused) {
  // This entry is 52 bytes long and valid; the cases below each spoil one thing about it.
  const std::vector<uint8_t> whole = entry("ima4", 1, 16, 0, 0x56220000, Version1Fields{64, 34, 34, 2});
  std::vector<uint8_t> host;
  // The entry cut short of its version 1 fields, and an entry whose size claims more than there is.
  EXPECT_EQ(pf::formats::makeHostSoundDescription(std::span(whole).first(44), host), pf::formats::Result::badFormat);
  // 44 bytes end after two of the four version 1 fields. With the size patched to 44 the entry
  // agrees with its own length, so only the check for the version 1 fields can refuse it.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 44);
  overwriteU32(cut, 0, 44);
  EXPECT_EQ(pf::formats::makeHostSoundDescription(cut, host), pf::formats::Result::badFormat);
  // The size claims 20 bytes but only the 8 of the header are present.
  std::vector<uint8_t> tiny = {0, 0, 0, 20, 'i', 'm', 'a', '4'};
  EXPECT_EQ(pf::formats::makeHostSoundDescription(tiny, host), pf::formats::Result::badFormat);
  // Nothing has filled host so far, so this shows that the refusals above left no partial layout
  // behind.
  EXPECT_TRUE(host.empty());
  std::vector<uint8_t> version3 = whole;
  // Offset 17 is the low byte of the big-endian version field, so the version reads 3 while the
  // rest stays valid.
  version3[17] = 3;
  EXPECT_EQ(pf::formats::makeHostSoundDescription(version3, host), pf::formats::Result::badFormat);
  // The host layout's own size field is checked against the bytes given.
  ASSERT_EQ(pf::formats::makeHostSoundDescription(whole, host), pf::formats::Result::ok);
  pf::formats::SoundPacketGeometry g;
  // The layout's size field says more than the 40 bytes offered. Trusting the field would mean
  // reading beyond what the caller vouched for.
  EXPECT_EQ(pf::formats::soundGeometry(host.data(), 40, g), pf::formats::Result::badFormat);
}

// sizeTableGivesBytes decides whether a track's sample sizes can be taken as byte counts, or
// whether bytes must be worked out from frames and packets. A constantSize of 0 stands for a table
// that lists sizes one by one.
TEST_F(SoundDescriptionTest, SizeTableRuleOfEachLayout) {
  struct Case {
    const char* name;
    std::vector<uint8_t> entry;
    uint32_t constantSize;
    bool samplesAreFrames;
    bool tableGivesBytes;
  };
  // The same entry serves three rows, which shows that the answer comes from the constant size and
  // from what a sample is, not from the description alone.
  const auto ffmpegIma4 = entry("ima4", 2, 16, -2, 0xBB800000, Version1Fields{64, 0, 0, 2});
  // When a sample is a frame, a constant size counts as bytes only if it fits the frame: 16-bit
  // stereo has 4-byte frames, so 4 is accepted, while 24-bit with 4 channels has 12-byte frames,
  // so 3 is not. Mono MAC6 is the trap: its constant size of 1 equals the packet size, yet the
  // packet lasts 6 frames and the answer is no.
  const Case cases[] = {
      {"ima4 as FFmpeg writes it: a 68-byte sample lasts 64", ffmpegIma4, 68, false, true},
      {"ima4 as QuickTime writes it: a sample is a frame", ffmpegIma4, 1, true, false},
      {"ima4 with listed sizes", ffmpegIma4, 0, true, true},
      {"mono MACE 6:1, whose packet is 1 byte like QuickTime's constant size", entry("MAC6", 1, 8, -1, 0x56EE0000), 1,
       true, false},
      {"QCELP packets of 17 bytes lasting 160", entry("Qclp", 1, 16, 0, 0x1F400000), 17, false, true},
      {"24-bit, 4 channels with a wrong constant size of 3", entry("in24", 4, 24, 0, 0xAC440000), 3, true, false},
      {"16-bit stereo, a constant size of one frame", entry("sowt", 2, 16, 0, 0xAC440000), 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> host;
    pf::formats::SoundPacketGeometry g;
    ASSERT_EQ(pf::formats::makeHostSoundDescription(c.entry, host), pf::formats::Result::ok);
    ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), g), pf::formats::Result::ok);
    EXPECT_EQ(pf::formats::sizeTableGivesBytes(g, c.constantSize, c.samplesAreFrames), c.tableGivesBytes);
  }
  pf::formats::SoundPacketGeometry g;
  std::vector<uint8_t> host;
  ASSERT_EQ(pf::formats::makeHostSoundDescription(ffmpegIma4, host), pf::formats::Result::ok);
  ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), g), pf::formats::Result::ok);
  // 5504 / 64 = 86 packets exactly, each of 68 bytes for two channels.
  EXPECT_EQ(pf::formats::bytesForFrames(g, 5504), 86u * 68);
  // 65 frames need one packet and a frame of the next. Compressed packets cannot be split, so the
  // count rounds up to 2 packets, 136 bytes.
  EXPECT_EQ(pf::formats::bytesForFrames(g, 65), 2u * 68);  // whole packets
  ASSERT_EQ(pf::formats::makeHostSoundDescription(entry("in24", 4, 24, 0, 0xAC440000), host), pf::formats::Result::ok);
  ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), g), pf::formats::Result::ok);
  // Uncompressed sound has one frame per packet, here 4 * 3 = 12 bytes, so 10 frames take 120
  // bytes and nothing is rounded.
  EXPECT_EQ(pf::formats::bytesForFrames(g, 10), 120u);
}

// Both ima4 layouts in real files: the same number of frames comes out of the blocks they give.
TEST_F(SoundDescriptionTest, BlocksOfBothIma4ModelsHoldWholePackets) {
  struct File {
    std::string path;
    uint32_t constantSize;
    uint64_t frames;
  };
  // The first file treats a 68-byte packet as a sample, the second treats a frame as a sample with
  // a constant size of 1. The second is added only when the corpus is present, so the test still
  // covers the first model without it.
  std::vector<File> files = {{fixturePath("ima4_stereo.mov"), 68, 96000}};
  if (!corpusMissing("cb2k_a-ima41.mov")) files.push_back({corpusPath("cb2k_a-ima41.mov"), 1, 122880});
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    SoundTrack track;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(loadSoundTrack(f.path, track, bytes));
    // Confirms that the file really uses the model it stands for; otherwise both rows could pass
    // through the same path.
    EXPECT_EQ(track.constantSampleSize, f.constantSize);
    std::vector<uint8_t> host;
    ASSERT_EQ(pf::formats::makeHostSoundDescription(track.entry, host), pf::formats::Result::ok);
    pf::formats::SoundPacketGeometry g;
    ASSERT_EQ(pf::formats::soundGeometry(host.data(), host.size(), g), pf::formats::Result::ok);
    std::vector<SoundBlock> blocks;
    ASSERT_TRUE(soundBlocks(track, bytes, g, blocks));
    uint64_t total = 0;
    for (const SoundBlock& block : blocks) {
      // A block that ended inside a packet would hand the decoder a torn packet. It also makes the
      // division after the loop exact.
      EXPECT_EQ(block.bytes.size() % g.bytesPerPacket, 0u);
      total += block.bytes.size();
    }
    // Divides before multiplying, to count packets first. For the fixture, 96000 frames are 1500
    // packets of 64, which is 102000 bytes at 68 each.
    EXPECT_EQ(total / g.bytesPerPacket * g.framesPerPacket, f.frames);
  }
}

// Adds a helper that takes a raw entry through the host layout and into a handle, the form in
// which copySoundDescriptionExtension takes a description.
class ExtensionCopyTest : public SoundDescriptionTest {
 protected:
  // Copies the extension of a host description made from raw; the result code, and the bytes.
  pf::OSErr copy(const std::vector<uint8_t>& raw, pf::FourCC type, std::vector<uint8_t>& out) {
    // Both handles belong to this helper and are disposed of before it returns. The extension
    // starts with size 0 and is read only after the call, which may have resized it, so out ends
    // up empty when nothing was copied.
    std::vector<uint8_t> host;
    EXPECT_EQ(pf::formats::makeHostSoundDescription(raw, host), pf::formats::Result::ok);
    pf::Handle description = pf::newHandle(int32_t(host.size()));
    std::memcpy(*description, host.data(), host.size());
    pf::Handle extension = pf::newHandle(0);
    const pf::OSErr result = pf::copySoundDescriptionExtension(description, &extension, type);
    out.assign(*extension, *extension + pf::handleSize(extension));
    pf::disposeHandle(extension);
    pf::disposeHandle(description);
    return result;
  }
};

TEST_F(ExtensionCopyTest, WavePayloadBesideAtomOrNothing) {
  const std::vector<uint8_t> wave = waveAtom(true);
  const std::vector<uint8_t> unterminated = waveAtom(false);
  const std::vector<uint8_t> esds = esdsAtom();
  const std::vector<uint8_t> terminator = {0, 0, 0, 8, 0, 0, 0, 0};
  std::vector<uint8_t> out;

  // The wave's payload, byte for byte (terminator included).
  ASSERT_EQ(copy(entry("mp4a", 2, 16, -2, 0xBB800000, Version1Fields{1024, 0, 0, 2}, wave), pf::fourCC("wave"), out),
            0);
  // Skips the 8-byte header of the wave. The 71 bytes left already end in a terminator, and no
  // second one may be added.
  EXPECT_EQ(out, std::vector<uint8_t>(wave.begin() + 8, wave.end()));
  // Without a terminator, one is added so that a reader of the bare address finds the end.
  ASSERT_EQ(
      copy(entry("mp4a", 2, 16, -2, 0xBB800000, Version1Fields{1024, 0, 0, 2}, unterminated), pf::fourCC("wave"), out),
      0);
  // The payload is 63 bytes here, and the added terminator brings it to the same 71 as above.
  std::vector<uint8_t> expected(unterminated.begin() + 8, unterminated.end());
  expected.insert(expected.end(), terminator.begin(), terminator.end());
  EXPECT_EQ(out, expected);
  // The configuration kept beside the description: the atom with its header.
  ASSERT_EQ(copy(entry("mp4a", 2, 16, 0, 0x7D000000, std::nullopt, esds), pf::fourCC("wave"), out), 0);
  // With no wave to unwrap, the esds keeps its header so that a reader can walk it as a child
  // atom: 39 bytes plus the terminator, 47 in all.
  expected = esds;
  expected.insert(expected.end(), terminator.begin(), terminator.end());
  EXPECT_EQ(out, expected);
  // A child that claims more than the wave holds is left out.
  AtomBuilder broken;
  // The esds child claims 400 bytes where 16 remain. The frma before it survives, so the damage
  // costs only the bad child, and the result is still closed with a terminator.
  broken.begin("wave").begin("frma").fourCC("mp4a").end().u32(400).fourCC("esds").zeros(8).end();
  ASSERT_EQ(copy(entry("mp4a", 2, 16, -2, 0xBB800000, Version1Fields{1024, 0, 0, 2}, broken.build()),
                 pf::fourCC("wave"), out),
            0);
  expected = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'm', 'p', '4', 'a'};
  expected.insert(expected.end(), terminator.begin(), terminator.end());
  EXPECT_EQ(out, expected);
  // No extension at all: not found, and the handle stays empty.
  EXPECT_EQ(copy(entry("twos", 1, 16, 0, 0xAC440000), pf::fourCC("wave"), out), pf::err::extensionNotFound);
  // copy() passes out what the handle holds even after an error, so this proves that the failed
  // call did not grow it.
  EXPECT_TRUE(out.empty());
  // Another type: that atom's payload.
  AtomBuilder chan;
  chan.begin("chan").fullHeader(0, 0).u32(0x00640001).zeros(8).end();
  ASSERT_EQ(
      copy(entry("twos", 1, 16, 0, 0xAC440000, Version1Fields{1, 2, 2, 2}, chan.build()), pf::fourCC("chan"), out), 0);
  // The payload is 4 bytes of version and flags, 4 and 8, together 16. Neither the header nor a
  // terminator is included, unlike the copies for the wave type.
  EXPECT_EQ(out.size(), 16u);
}

TEST_F(ExtensionCopyTest, RealWaveContentsStayByteExact) {
  ORVA_SKIP_WITHOUT_CORPUS();
  // QuickTime's QDM2 wave: frma, QDCA, terminator, then 8 zero bytes; its Qclp one ends in odd bytes.
  for (const auto& [file, payloadBytes] :
       {std::pair{"cb2k_a-qdesignmusic.mov", size_t(64)}, std::pair{"cb2k_sample.mov", size_t(72)}}) {
    SCOPED_TRACE(file);
    SoundTrack track;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(loadSoundTrack(corpusPath(file), track, bytes));
    std::vector<uint8_t> out;
    ASSERT_EQ(copy(track.entry, pf::fourCC("wave"), out), 0);
    // For the QDM2 file the parts add up to 12 + 36 + 8 + 8 = 64, so the bytes behind the
    // terminator are kept instead of the copy stopping there.
    ASSERT_EQ(out.size(), payloadBytes);
    // The wave atom begins right after the version 1 fields of the entry.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), track.entry.begin() + layout::kVersion1Size + 8));
    // The payload opens with the first child's size, so its type is found at offset 4.
    EXPECT_EQ(std::memcmp(out.data() + 4, "frma", 4), 0);
  }
}

// A missing description and one too short for the version 0 fields give different codes. The
// toolbox's last error is read straight after the second call, before another call could replace
// it.
TEST_F(ExtensionCopyTest, BadArguments) {
  pf::Handle extension = pf::newHandle(0);
  EXPECT_EQ(pf::copySoundDescriptionExtension(nullptr, &extension, pf::fourCC("wave")), pf::err::nilHandle);
  pf::Handle tooShort = pf::newHandle(20);
  EXPECT_EQ(pf::copySoundDescriptionExtension(tooShort, &extension, pf::fourCC("wave")), pf::err::paramErr);
  EXPECT_EQ(pf::lastMovieToolboxError(), pf::err::paramErr);
  pf::disposeHandle(tooShort);
  pf::disposeHandle(extension);
}

}  // namespace
}  // namespace orva::test
