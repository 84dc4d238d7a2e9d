// Parts of the QDM2 encoder whose faults the round trip would only show as lost quality: the bit
// writer's bounds, and the mirror of the decoder's tone synthesis the sub-band path relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "codecs/qdm2/bit_writer.h"
#include "codecs/qdm2/superblock.h"
#include "codecs/qdm2/tone_coder.h"
#include "codecs/qdm2/tone_synth.h"
#include "qdm2_roundtrip.h"

namespace {

using namespace orva::qdm2test;
namespace qdm2 = orva::codecs::qdm2;

TEST(Qdm2BitWriter, WritesLeastSignificantBitFirstAndStopsAtItsEnd) {
  std::array<uint8_t, 3> buffer{};
  qdm2::BitWriter w(std::span<uint8_t>(buffer.data(), 2));
  w.put(0x5, 3);      // bits 1,0,1
  w.putCode(0x3, 2);  // code string "11"
  w.put(0x1ff, 9);    // crosses into the second byte
  EXPECT_EQ(buffer[0], 0xFD);
  EXPECT_EQ(buffer[1], 0x3F);
  EXPECT_EQ(w.bitCount(), 14u);
  EXPECT_FALSE(w.overflowed());
  w.put(0x7, 3);  // one bit too many: nothing written, the flag stays set
  EXPECT_TRUE(w.overflowed());
  w.put(0x1, 1);
  EXPECT_TRUE(w.overflowed());
  EXPECT_EQ(w.bitCount(), 14u);
  EXPECT_EQ(buffer[2], 0x00);
}

// Packets holding only tone lists, so libavcodec's output is its tone path alone; the encoder's
// synthesizer must rebuild it sample for sample, packet after packet, as tones overlap.
TEST(Qdm2ToneSynthesizer, MatchesLibavcodecsTonePath) {
  const auto cfg = configurationFor(presets()[5]);
  struct Case {
    const char* what;
    std::vector<std::vector<qdm2::Tone>> packets;
  };
  const std::vector<Case> cases = {
      {"one steady tone in the spread bins", {{{185, 20, 3}}, {{185, 20, 6}}, {{185, 20, 1}}, {}, {}}},
      {"tones above bin 60, two bins each", {{{1000, 18, 2}, {1500, 24, 7}, {2000, 12, 0}}, {{1001, 18, 5}}, {}, {}}},
      {"a fitted pair and tones of every spreading row",
       {{{40, 15, 1}, {41, 16, 4}, {300, 22, 0}, {307, 22, 2}, {314, 10, 5}, {319, 30, 7}}, {{600, 28, 3}}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Decoder decoder(cfg);
    ASSERT_TRUE(decoder.ok());
    qdm2::ToneSynthesizer synth;
    std::vector<int16_t> decoded;
    std::vector<float> model(c.packets.size() * 2048);
    std::vector<uint8_t> packet(cfg.packetSize);
    for (size_t p = 0; p < c.packets.size(); ++p) {
      std::array<uint8_t, 128> list{};
      qdm2::BitWriter w(list);
      const size_t bytes = qdm2::writeToneList(w, c.packets[p]);
      qdm2::SuperblockWriter sb(packet);
      ASSERT_TRUE(sb.add(qdm2::kToneListType, std::span<const uint8_t>(list.data(), bytes)));
      sb.finish();
      ASSERT_TRUE(decoder.decode(packet, decoded));
      synth.renderPacket(c.packets[p], std::span<float>(model).subspan(p * 2048, 2048));
    }
    EXPECT_TRUE(log.take().empty());
    ASSERT_EQ(decoded.size(), model.size());
    double signal = 0.0, error = 0.0;
    for (size_t i = 0; i < model.size(); ++i) {
      signal += double{1.0} * decoded[i] * decoded[i];
      error += (decoded[i] - model[i]) * (decoded[i] - model[i]);
    }
    ASSERT_GT(signal, 0.0);
    // libavcodec truncates to integers: about -50 dB at these levels; a wrong phase step,
    // spreading row or envelope is tens of dB worse.
    EXPECT_LT(10.0 * std::log10(error / signal), -40.0);
  }
}

}  // namespace

namespace {

// The superblock header as the format lays it out: type 2 with the size of what follows the
// header, in one byte up to 255, else with bit 7 of the type set and two big-endian bytes; then
// the big-endian 16-bit sum of every other byte of the packet; sub-packets with the same rule for
// their sizes. The decoder never reads the size fields, so only the bytes show them.
TEST(Qdm2Superblock, HeaderAndSubPacketBytesFollowTheLayout) {
  struct Row {
    size_t packetBytes;
    std::vector<uint8_t> header;  // the superblock header's bytes
    size_t payloadBytes;          // of one sub-packet of type 10
    std::vector<uint8_t> subHeader;
  };
  const Row rows[] = {
      {100, {0x02, 98}, 40, {10, 40}},
      {257, {0x02, 255}, 251, {10, 251}},
      {258, {0x82, 0x00, 255}, 200, {10, 200}},
      {1000, {0x82, 0x03, 0xE5}, 300, {10 | 0x80, 0x01, 0x2C}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packetBytes);
    std::vector<uint8_t> packet(row.packetBytes, 0xAA);
    std::vector<uint8_t> payload(row.payloadBytes);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 1);
    qdm2::SuperblockWriter writer(packet);
    ASSERT_TRUE(writer.add(10, payload));
    writer.finish();
    const size_t h = row.header.size();
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + std::ptrdiff_t(h)), row.header);
    uint32_t sum = 0;
    for (size_t i = 0; i < packet.size(); ++i)
      if (i != h && i != h + 1) sum += packet[i];
    EXPECT_EQ(packet[h], uint8_t(sum >> 8));
    EXPECT_EQ(packet[h + 1], uint8_t(sum));
    const size_t sub = h + 2;
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + std::ptrdiff_t(sub),
                                   packet.begin() + std::ptrdiff_t(sub + row.subHeader.size())),
              row.subHeader);
    EXPECT_TRUE(
        std::equal(payload.begin(), payload.end(), packet.begin() + std::ptrdiff_t(sub + row.subHeader.size())));
    // Zero padding after the last sub-packet ends the list.
    EXPECT_TRUE(std::all_of(packet.begin() + std::ptrdiff_t(sub + row.subHeader.size() + payload.size()), packet.end(),
                            [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
